#include "assignment.h"

#include <algorithm>
#include <limits>

namespace assignment {

void solve(const std::vector<double>& costs, std::size_t rows, std::size_t columns, double unpaired,
           Workspace& w, std::vector<int>& answer) {
    answer.assign(rows, -1);
    if (rows == 0 || columns == 0) return;
    // The square problem of rows + columns: a row may take a stand-in column (it stays
    // unpaired) and a column a stand-in row, at `unpaired` each; stand-ins pair freely. A
    // forbidden pair costs more than any answer without it, so it is never taken.
    const std::size_t n = rows + columns;
    double allowed = 0;
    for (const double c : costs)
        if (c >= 0) allowed += c;
    const double forbidden = allowed + 2 * static_cast<double>(n) * unpaired + 1;
    w.square.assign(n * n, 0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double c = 0;
            if (i < rows && j < columns) {
                c = costs[i * columns + j];
                if (c < 0) c = forbidden;
            } else if (i < rows || j < columns) {
                c = unpaired;
            }
            w.square[i * n + j] = c;
        }

    // The Hungarian method with row and column potentials, one row added at a time along a
    // shortest augmenting path: O(n^3). Index 0 is the path's root; rows and columns count
    // from 1.
    const double inf = std::numeric_limits<double>::infinity();
    w.u.assign(n + 1, 0);
    w.v.assign(n + 1, 0);
    w.match.assign(n + 1, 0); // the row of each column
    w.way.assign(n + 1, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        w.match[0] = static_cast<int>(i);
        std::size_t j0 = 0;
        w.minimum.assign(n + 1, inf);
        w.used.assign(n + 1, 0);
        do {
            w.used[j0] = 1;
            const std::size_t i0 = static_cast<std::size_t>(w.match[j0]);
            double delta = inf;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= n; ++j) {
                if (w.used[j]) continue;
                const double reduced = w.square[(i0 - 1) * n + (j - 1)] - w.u[i0] - w.v[j];
                if (reduced < w.minimum[j]) {
                    w.minimum[j] = reduced;
                    w.way[j] = static_cast<int>(j0);
                }
                if (w.minimum[j] < delta) {
                    delta = w.minimum[j];
                    j1 = j;
                }
            }
            for (std::size_t j = 0; j <= n; ++j) {
                if (w.used[j]) {
                    w.u[static_cast<std::size_t>(w.match[j])] += delta;
                    w.v[j] -= delta;
                } else {
                    w.minimum[j] -= delta;
                }
            }
            j0 = j1;
        } while (w.match[j0] != 0);
        do {
            const std::size_t j1 = static_cast<std::size_t>(w.way[j0]);
            w.match[j0] = w.match[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    for (std::size_t j = 1; j <= columns; ++j) {
        const std::size_t i = static_cast<std::size_t>(w.match[j]);
        if (i >= 1 && i <= rows && costs[(i - 1) * columns + (j - 1)] >= 0)
            answer[i - 1] = static_cast<int>(j - 1);
    }
}

double totalCost(const std::vector<double>& costs, std::size_t rows, std::size_t columns,
                 double unpaired, const std::vector<int>& rowToColumn) {
    double total = 0;
    std::size_t paired = 0;
    for (std::size_t i = 0; i < rows && i < rowToColumn.size(); ++i) {
        if (rowToColumn[i] < 0) continue;
        const double c = costs[i * columns + static_cast<std::size_t>(rowToColumn[i])];
        if (c < 0) return std::numeric_limits<double>::infinity();
        total += c;
        ++paired;
    }
    return total + static_cast<double>(rows + columns - 2 * paired) * unpaired;
}

} // namespace assignment
