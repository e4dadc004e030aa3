# Sourced by the test scripts: what a test does when a tool it uses is not installed.
#
#   missing_tool MESSAGE    (for example: missing_tool "tmux is not installed")
#
# Outside continuous integration the test is skipped (exit status 77, which ctest reports as
# skipped), so that a developer without, say, chromium still runs the rest. Inside it (CI=true in
# the environment, as .ci/run and the usual CI services set it) the test fails instead: every tool
# the tests use is installed by `tools/install-packages test`, and a check that silently never
# runs is a check lost. tests/report_browser_test.py follows the same rule (missing_tool there).
missing_tool() {
  if [[ ${CI:-} == true ]]; then
    echo "FAIL: $* (inside CI every tool the tests use must be installed: tools/install-packages test)" >&2
    exit 1
  fi
  echo "SKIP: $*" >&2
  exit 77
}
