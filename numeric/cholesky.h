// Solving a small symmetric positive definite system by Cholesky, over a chosen set of unknowns.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace corefit {

template <std::size_t N>
using SquareMatrix = std::array<std::array<double, N>, N>;

// Solves M d = b for a symmetric positive definite M by its Cholesky factor, M = L L^T:
//
//   L_jj = sqrt(M_jj - sum_{k<j} L_jk^2)
//   L_ij = (M_ij - sum_{k<j} L_ik L_jk) / L_jj                  i > j
//   L y = b forwards, then L^T d = y backwards.
//
// The rows and columns with free[j] false are left out, as if M held only the free ones; their
// d_j is 0. Returns false (d then undefined) when M is not positive definite over the free
// unknowns: a pivot under the root is not positive (or is NaN).
template <std::size_t N>
bool SolveSymmetric(const SquareMatrix<N>& M, std::array<double, N> b,
                    const std::array<bool, N>& free, std::array<double, N>& d) {
  constexpr int n = static_cast<int>(N);
  SquareMatrix<N> L{};
  for (int i = 0; i < n; ++i) {
    if (!free[i]) continue;
    for (int j = 0; j <= i; ++j) {
      if (!free[j]) continue;
      double s = M[i][j];
      for (int k = 0; k < j; ++k) {
        if (free[k]) s -= L[i][k] * L[j][k];
      }
      if (i == j) {
        if (!(s > 0)) return false;
        L[i][i] = std::sqrt(s);
      } else {
        L[i][j] = s / L[j][j];
      }
    }
  }
  for (int i = 0; i < n; ++i) {  // L y = b
    if (!free[i]) continue;
    for (int k = 0; k < i; ++k) {
      if (free[k]) b[i] -= L[i][k] * b[k];
    }
    b[i] /= L[i][i];
  }
  for (int i = n - 1; i >= 0; --i) {  // L^T d = y
    d[i] = 0;
    if (!free[i]) continue;
    double s = b[i];
    for (int k = i + 1; k < n; ++k) {
      if (free[k]) s -= L[k][i] * d[k];
    }
    d[i] = s / L[i][i];
  }
  return true;
}

}  // namespace corefit
