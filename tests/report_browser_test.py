#!/usr/bin/env python3
"""The HTML report in a real browser (headless chromium).

For one case it runs corefit with --format json and --report, loads a copy of the report with
tests/report_check.js injected, and compares what the rendered page shows with the JSON: the
values, the warnings, the lines to copy, the plots and their curves, and the position of every
marker read off the axes' tick labels. It also takes a screenshot of the report as it is and
checks that the picture is not blank.

Usage: report_browser_test.py COREFIT CASE WORKDIR [CSV]
Exit status 0 passed, 1 failed, 77 skipped (chromium or pdfinfo missing; inside CI, with CI=true
in the environment, a missing tool fails the test instead, see missing_tool).
"""

import html
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
MU0 = 4e-7 * math.pi

# The command lines of each case: (arguments, is a batch).
FERRITE = ["--knee", "0.3,20", "--sat", "0.45,200", "--loss", "100000,0.2,100000"]
CASES = {
    # The ferrite of the README.
    "ferrite": [(["fit", "--name", "MnZn ferrite (README)"] + FERRITE, False)],
    # A loss figure no parameter set reaches, and a steel with its values in datasheet units.
    "nofit": [(["fit", "--name", "No fit", "--knee", "0.3,20", "--sat", "0.45,200",
                "--loss", "1e9,0.1,100"], False)],
    "steel": [(["fit", "--name", "Steel", "--knee", "13kG,150", "--sat", "1.7T,2.5kA/m",
                "--loss", "10kW/m3,1500mT,50Hz"], False)],
    # Verdict invalid: the loss figure lies where the model's peak field is below Hc (a NiZn
    # ferrite at 50 mT), and one at a peak induction above saturation (0.9 T typed for 0.09 T).
    "invalid": [(["fit", "--name", "NiZn ferrite", "--knee", "0.25,100", "--sat", "0.32,1000",
                  "--loss", "50kW/m3,50mT,1MHz"], False),
                (["fit", "--name", "Peak above Bs", "--knee", "0.3,20", "--sat", "0.45,200",
                  "--loss", "100000,0.9,100000"], False)],
    # Verdict check: a square loop, and the ferrite with a core given without units.
    "check": [(["fit", "--name", "Square-loop ferrite", "--knee", "0.35,30", "--sat", "0.40,100",
                "--loss", "600kW/m3,200mT,100kHz"], False),
              (["fit", "--name", "Core without units"] + FERRITE + ["--core", "52,57,0.5,20"],
               False)],
    "batch": [(["batch", "{csv}"], True)],
}

# What the badge of each verdict says; each verdict has a colour of its own.
BADGES = {"good": "good fit", "check": "check", "invalid": "invalid", "no_fit": "no fit"}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def missing_tool(message):
    """What a test does when a tool it uses is not installed: skipped outside continuous
    integration, failed inside it (CI=true), where tools/install-packages test has installed every
    tool the tests use; the shell tests follow the same rule (tests/support/missing-tool.sh)."""
    if os.environ.get("CI") == "true":
        print("FAIL: %s (inside CI every tool the tests use must be installed: "
              "tools/install-packages test)" % message)
        return 1
    print("SKIP: " + message)
    return SKIP


def chromium_command():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def run_chromium(chromium, profile, *arguments):
    command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--hide-scrollbars", "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # chromium refuses to run as root with its sandbox
    command += list(arguments)
    done = subprocess.run(command, capture_output=True, timeout=180)
    check(done.returncode == 0, "chromium failed: %s\n%s" % (
        done.returncode, done.stderr.decode(errors="replace")[-2000:]))
    return done.stdout.decode()


def same_float(text, value):
    """True when the shown text and the JSON number are the same single-precision value."""
    if value is None:
        return False
    shown = float(text)
    return struct.pack("<f", shown) == struct.pack("<f", value)


def read_png(path):
    """The pixels of a PNG as rows of bytes (8-bit RGB or RGBA), and the bytes per pixel."""
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "the screenshot is not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour = header
    check(depth == 8 and colour in (2, 6), "unexpected PNG format %d/%d" % (depth, colour))
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, previous, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        if kind == 1:
            for x in range(bpp, stride):
                line[x] = (line[x] + line[x - bpp]) & 255
        elif kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, previous))
        elif kind == 3:
            for x in range(stride):
                left = line[x - bpp] if x >= bpp else 0
                line[x] = (line[x] + (left + previous[x]) // 2) & 255
        elif kind == 4:
            for x in range(stride):
                a = line[x - bpp] if x >= bpp else 0
                b, c = previous[x], (previous[x - bpp] if x >= bpp else 0)
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, bpp, rows


def check_screenshot(path):
    width, height, bpp, rows = read_png(path)
    check(width > 500 and height > 500, "the screenshot is %dx%d" % (width, height))
    background = rows[0][:3]
    colours, ink = set(), 0
    for row in rows[::4]:
        for x in range(0, len(row), bpp * 4):
            pixel = row[x:x + 3]
            colours.add(pixel)
            ink += pixel != background
    sampled = len(rows[::4]) * len(range(0, width * bpp, bpp * 4))
    check(len(colours) >= 8, "the screenshot has only %d colours" % len(colours))
    check(ink > sampled * 0.02, "the screenshot is nearly blank: %d of %d pixels drawn"
          % (ink, sampled))


def check_marker(plot, role, x, y, log=False):
    """The marker's centre read off the axes lies within 1.5 pixels of (x, y)."""
    markers = plot["markers"]
    check(role in markers, "%s: no marker %s (has %s)" % (plot["id"], role, sorted(markers)))
    m = markers[role]
    for axis, expected in (("x", x), ("y", y)):
        got, per_px = m[axis], m[axis + "_per_px"]
        off = abs(got - expected) / per_px
        check(off <= 1.5, "%s: marker %s at %s = %.6g, expected %.6g (%.2f px off)"
              % (plot["id"], role, axis, got, expected, off))


def check_curves(plot, roles, points):
    for role in roles:
        curve = plot["curves"].get(role)
        check(curve is not None, "%s: no curve %s (has %s)" % (plot["id"], role,
                                                                sorted(plot["curves"])))
        check(curve["points"] >= points, "%s: curve %s has %d points"
              % (plot["id"], role, curve["points"]))
        check(curve["width"] > 50 and curve["height"] > 20, "%s: curve %s is drawn %gx%g px"
              % (plot["id"], role, curve["width"], curve["height"]))


def check_badge(record, section, colours):
    """The badge says the record's verdict, in a colour no other verdict has."""
    name, verdict = record["name"], record.get("verdict")
    badge = section["badge"]
    if verdict is None:
        check(badge is None, "%s: a badge for a row that was not fitted" % name)
        return
    check(badge is not None, "%s: no badge" % name)
    check(badge["verdict"] == verdict and badge["text"] == BADGES[verdict],
          "%s: badge %r for the verdict %s" % (name, badge, verdict))
    look = (badge["colour"], badge["background"])
    colours.setdefault(verdict, look)
    check(colours[verdict] == look, "%s: the %s badge changed colour" % (name, verdict))
    for other, other_look in colours.items():
        check(other == verdict or other_look != look,
              "%s: the badges of %s and %s look the same" % (name, verdict, other))


def check_material(record, section, colours):
    name = record["name"]
    check(section["name"] == name, "section %s is named %r, not %r"
          % (section["id"], section["name"], name))
    check_badge(record, section, colours)
    if "error" in record and "input" not in record:
        check(section["failure"] is not None and record["error"] in section["failure"],
              "%s: the reason %r is not shown (%r)" % (name, record["error"], section["failure"]))
        check(not section["plots"], "%s: a row that was not fitted has plots" % name)
        return
    values = section["values"]
    inputs = record["input"]
    for key in ("knee_b", "knee_h", "sat_b", "sat_h", "loss_p", "loss_b", "loss_f"):
        check(same_float(values[key], inputs[key]), "%s: %s shown as %s, JSON %r"
              % (name, key, values[key], inputs[key]))
    if record["fitted"]:
        for key in ("Bs", "Br", "Hc"):
            check(same_float(values[key], record[key]), "%s: %s shown as %s, JSON %r"
                  % (name, key, values[key], record[key]))
    check(section["result_line"] == record["grid"]["result_line"],
          "%s: result line %r, JSON %r" % (name, section["result_line"],
                                           record["grid"]["result_line"]))
    # Every warning once, each beside what it concerns (so not in the JSON's order).
    check(sorted(section["warnings"]) == sorted(record["warnings"]), "%s: warnings %r, JSON %r"
          % (name, section["warnings"], record["warnings"]))
    plots = {p["id"].rsplit("-", 1)[1]: p for p in section["plots"]}
    loop = plots.get("loop")
    check(loop is not None, "%s: no B-H plot" % name)
    check(loop["x_ticks"] >= 4 and loop["y_ticks"] >= 4, "%s: too few ticks" % name)
    check_marker(loop, "knee", inputs["knee_h"], inputs["knee_b"])
    check_marker(loop, "saturation", inputs["sat_h"], inputs["sat_b"])

    if not record["fitted"]:
        check(sorted(plots) == ["loop"], "%s: no fit, but plots %s" % (name, sorted(plots)))
        check(not loop["curves"], "%s: no fit, but curves %s" % (name, sorted(loop["curves"])))
        check(section["simulator_line"] is None, "%s: a simulator line without a fit" % name)
        return

    check(section["simulator_line"] == record["simulator_line"], "%s: simulator line %r, JSON %r"
          % (name, section["simulator_line"], record["simulator_line"]))
    check(section["simulator_value"] == record["simulator_value"],
          "%s: simulator value %r, JSON %r" % (name, section["simulator_value"],
                                               record["simulator_value"]))
    check(record["simulator_line"].endswith(record["simulator_value"]),
          "%s: the simulator value is not the end of the line" % name)
    check(same_float(values["fit_error"], record["fit_error"]), "%s: fit error %s, JSON %r"
          % (name, values["fit_error"], record["fit_error"]))
    model = record["model"]
    for key, json_key in (("model_knee", "knee_h"), ("model_saturation", "sat_h"),
                          ("model_loss", "loss_p")):
        check(same_float(values[key], model[json_key]), "%s: %s shown as %s, JSON %r"
              % (name, key, values[key], model[json_key]))
    for key in ("knee", "saturation", "loss"):
        shown = values["deviation_" + key]
        check(same_float(shown, record["deviations"][key]), "%s: deviation %s is %s, JSON %r"
              % (name, key, shown, record["deviations"][key]))
    check(sorted(plots) == ["loop", "loss", "zoom"], "%s: plots %s" % (name, sorted(plots)))

    check_curves(loop, ("falling", "rising", "mean"), 30)
    # The cycle of the loss figure, shaded; a peak induction at or above Bs has none.
    check(("cycle" in loop["curves"]) != ("peak_above_bs" in record["warning_codes"]),
          "%s: the shaded cycle %s" % (name, sorted(loop["curves"])))
    check_marker(loop, "knee-model", model["knee_h"], inputs["knee_b"])
    check_marker(loop, "saturation-model", model["sat_h"], inputs["sat_b"])

    zoom = plots["zoom"]
    check_curves(zoom, ("falling", "rising", "mean"), 30)
    check_marker(zoom, "remanence", 0, record["Br"])
    check_marker(zoom, "coercive", record["Hc"], MU0 * record["Hc"])

    loss = plots["loss"]
    for role in ("loss-entered", "loss-model"):
        check(role in loss["markers"] and loss["markers"][role]["inside"],
              "%s: the marker %s lies outside the loss plot" % (name, role))
    check_marker(loss, "loss-entered", inputs["loss_b"], inputs["loss_p"], log=True)
    if model["loss_p"] is not None and model["loss_p"] > 0:
        check_marker(loss, "loss-model", inputs["loss_b"], model["loss_p"], log=True)
    # The x range stays near Bs: it ends at the round value (1, 2 or 5 times a power of ten)
    # above the larger of Bs and the peak induction.
    top = max(record["Bs"], inputs["loss_b"])
    check(top <= loss["x_hi"] <= 2.55 * top, "%s: the loss plot's x axis ends at %g, Bs is %g"
          % (name, loss["x_hi"], record["Bs"]))
    codes = record["warning_codes"]
    outside = [c for c in codes if c in ("loss_below_hc", "peak_above_bs")]
    if outside:
        # The loss plot says why the figure lies outside the model's range.
        check("outside-range" in loss["curves"], "%s: the loss plot does not mark the range "
              "outside the model (%s)" % (name, sorted(loss["curves"])))
        check(any("outside" in n for n in loss["notes"]), "%s: no note on the loss figure "
              "outside the model's range: %r" % (name, loss["notes"]))
    else:
        check_curves(loss, ("loss",), 20)


def check_report(path, records, batch):
    text = open(path, encoding="utf-8").read()
    check(text.startswith("<!DOCTYPE html>") and text.rstrip().endswith("</html>"),
          "the report is not a whole HTML document")
    check("<script" not in text.lower(), "the report has a script")
    for url in re.findall(r"""(?:https?:|file:|//)[^\s"'<>)]*""", text):
        check(url == "http://www.w3.org/2000/svg", "the report refers to %s" % url)


def check_narrow(found, records):
    """At 800 px the two loop plots stand one above the other, the same size, their labels drawn
    at the same size."""
    for record, section in zip(records, found["materials"]):
        plots = {p["id"].rsplit("-", 1)[1]: p for p in section["plots"]}
        if "zoom" not in plots:
            continue
        loop, zoom = plots["loop"], plots["zoom"]
        check(abs(loop["width"] - zoom["width"]) < 1 and abs(loop["height"] - zoom["height"]) < 1,
              "%s: at 800 px the loop plots are %gx%g and %gx%g" % (
                  record["name"], loop["width"], loop["height"], zoom["width"], zoom["height"]))
        check(abs(loop["tick_font_px"] - zoom["tick_font_px"]) < 0.1,
              "%s: at 800 px the loop plots' labels are %.1f and %.1f px" % (
                  record["name"], loop["tick_font_px"], zoom["tick_font_px"]))


def pdf_pages(chromium, profile, report, workdir):
    pdf = os.path.join(workdir, os.path.basename(report) + ".pdf")
    run_chromium(chromium, profile, "--no-pdf-header-footer", "--print-to-pdf=" + pdf,
                 "file://" + report)
    done = subprocess.run(["pdfinfo", pdf], capture_output=True, timeout=60)
    check(done.returncode == 0, "pdfinfo failed: %s" % done.stderr.decode(errors="replace"))
    found = re.search(r"^Pages:\s+(\d+)", done.stdout.decode(), re.M)
    check(found is not None, "pdfinfo gave no page count")
    return int(found.group(1))


def measure(chromium, profile, report, workdir, width=1280):
    page = os.path.join(workdir, "checked.html")
    script = open(os.path.join(HERE, "report_check.js"), encoding="utf-8").read()
    text = open(report, encoding="utf-8").read()
    check(text.count("</body>") == 1, "the report has %d </body>" % text.count("</body>"))
    with open(page, "w", encoding="utf-8") as f:
        f.write(text.replace("</body>", "<script>\n" + script + "\n</script>\n</body>"))
    dom = run_chromium(chromium, profile, "--window-size=%d,900" % width,
                       "--virtual-time-budget=10000", "--dump-dom", "file://" + page)
    found = re.findall(r'<pre id="report-check">(.*?)</pre>', dom, re.S)
    check(len(found) == 1, "the checking script wrote no results")
    return json.loads(html.unescape(found[0]))


def run_command_line_checks(corefit, workdir, csv):
    """--report through the program: bad paths stop it before the search, and no error, not
    even a kill during the search, leaves a report or a temporary file behind."""
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    plain = os.path.join(workdir, "plain")
    open(plain, "w").close()

    def run(arguments):
        return subprocess.run([corefit] + arguments, capture_output=True, timeout=600)

    def left():
        return sorted(f for f in os.listdir(workdir) if f not in ("plain", "rows.csv"))

    fit = ["fit"] + FERRITE + ["--format", "json"]
    for path, reason in ((os.path.join(workdir, "missing", "r.html"), "No such file or directory"),
                         (os.path.join(plain, "r.html"), "Not a directory"),
                         (workdir, "Is a directory")):
        done = run(fit + ["--report", path])
        check(done.returncode == 2, "--report %s: exit status %d" % (path, done.returncode))
        check(done.stdout == b"", "--report %s: a result was printed" % path)
        expected = "corefit: cannot write report '%s': %s\n" % (path, reason)
        check(done.stderr.decode() == expected, "--report %s: said %r" % (path, done.stderr))
    check(left() == [], "files left: %s" % left())

    # A bad value after the report file was made: the file goes again.
    report = os.path.join(workdir, "r.html")
    done = run(["fit", "--knee", "0.3x,20", "--sat", "0.45,200", "--loss", "1e5,0.2,1e5",
                "--report", report])
    check(done.returncode == 2 and left() == [], "a bad value left %s" % left())

    # Rows that cannot be fitted: exit status 1, and the report is still written.
    done = run(["batch", csv, "--report", report])
    check(done.returncode == 1, "batch with bad rows: exit status %d" % done.returncode)
    check(left() == ["r.html"], "after the batch: %s" % left())
    os.unlink(report)

    # Killed during the search: nothing at all is left. The batch is long enough to take many
    # seconds even at a few hundred materials a second.
    rows = open(csv, encoding="utf-8").read().splitlines()
    long_csv = os.path.join(workdir, "rows.csv")
    with open(long_csv, "w", encoding="utf-8") as f:
        f.write("\n".join(rows[:1] + rows[1:] * 1000) + "\n")
    process = subprocess.Popen([corefit, "batch", long_csv, "--report", report],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        process.wait(timeout=1)
        raise Failure("the long batch ended within a second; it cannot be killed during its search")
    except subprocess.TimeoutExpired:
        pass
    process.terminate()
    process.wait(timeout=60)
    check(left() == [], "killed during the search, it left %s" % left())
    print("command line: bad paths, bad values, bad rows and a kill checked")
    return 0


def run_case(corefit, case, workdir, csv):
    if case == "cli":
        try:
            return run_command_line_checks(corefit, workdir, csv)
        except Failure as e:
            print("FAIL (cli): %s" % e)
            return 1
    chromium = chromium_command()
    if chromium is None:
        return missing_tool("chromium is not installed")
    if shutil.which("pdfinfo") is None:
        return missing_tool("pdfinfo is not installed (Debian package poppler-utils): the "
                            "print's page count is not checked")
    os.makedirs(workdir, exist_ok=True)
    profile = tempfile.mkdtemp(prefix="profile-", dir=workdir)
    colours = {}
    try:
        for arguments, batch in CASES[case]:
            arguments = [a.replace("{csv}", csv or "") for a in arguments]
            report = os.path.join(workdir, case + ".html")
            if os.path.exists(report):
                os.unlink(report)
            done = subprocess.run([corefit] + arguments + ["--format", "json", "--report", report],
                                  capture_output=True, timeout=600)
            check(done.returncode in (0, 1), "corefit exited with %d: %s"
                  % (done.returncode, done.stderr.decode(errors="replace")))
            output = json.loads(done.stdout)
            records = output if batch else [output]
            check_report(report, records, batch)
            # Nothing but the report is left in its folder.
            left = [f for f in os.listdir(workdir) if f.startswith("." + case + ".html")]
            check(not left, "temporary files left: %s" % left)

            found = measure(chromium, profile, report, workdir)
            check(not found["problems"], "layout problems:\n  " + "\n  ".join(found["problems"]))
            check(not found["external"], "external resources: %s" % found["external"])
            sections = found["materials"]
            check(len(sections) == len(records), "%d sections for %d records"
                  % (len(sections), len(records)))
            for record, section in zip(records, sections):
                check_material(record, section, colours)
            check(found["provenance"] is not None and "corefit " in found["provenance"]
                  and (arguments[0] in found["provenance"]), "provenance %r" % found["provenance"])
            narrow = measure(chromium, profile, report, workdir, 800)
            check(not narrow["problems"], "layout problems at 800 px:\n  "
                  + "\n  ".join(narrow["problems"]))
            check_narrow(narrow, records)
            pages = pdf_pages(chromium, profile, report, workdir)
            # One material on at most two pages; a batch adds its summary, and a row that was
            # not fitted is a line of the summary, not a page.
            fitted = sum(1 for r in records if "input" in r)
            limit = 2 if not batch else 1 + 2 * fitted
            check(pages <= limit, "the print has %d pages for %d materials" % (pages, fitted))
            print("%s: printed on %d page(s)" % (case, pages))
            if len(records) > 1:
                summary = found["summary"]
                check(len(summary) == len(records), "the summary has %d rows" % len(summary))
                for row, record, section in zip(summary, records, sections):
                    check(row["href"] == "#" + section["id"], "summary link %s" % row["href"])
                    check(row["name"] == (record["name"] or "(no name)"),
                          "summary name %r" % row["name"])

            screenshot = os.path.join(workdir, case + ".png")
            run_chromium(chromium, profile, "--window-size=1100,1280",
                         "--screenshot=" + screenshot, "file://" + report)
            check_screenshot(screenshot)
            print("%s: %d material(s) checked, screenshot %s" % (case, len(records), screenshot))
    except Failure as e:
        print("FAIL (%s): %s" % (case, e))
        return 1
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        print(__doc__)
        sys.exit(2)
    sys.exit(run_case(sys.argv[1], sys.argv[2], sys.argv[3],
                      sys.argv[4] if len(sys.argv) == 5 else None))
