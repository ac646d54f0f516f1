#pragma once
// The assignment problem of matching the people known so far to the people seen in a frame:
// which pairs to make so that the sum of their costs is least, each row and each column used
// at most once, and a pair only where its cost is allowed (inside the gate). Leaving a row or
// a column unpaired costs `unpaired` each, so a pair is made only where it costs less than
// leaving both alone. Plain code; the answer is the optimum whatever order the rows and
// columns come in, not the outcome of visiting them one by one.
#include <cstddef>
#include <vector>

namespace assignment {

// A cost that forbids the pair (outside the gate).
constexpr double kForbidden = -1;

// costs: rows x columns, row-major; a negative entry forbids that pair. unpaired: what each
// row or column left unpaired costs (> 0). Returns, for each row, its column or -1.
// workspace: storage the caller may keep between calls, so that nothing is allocated once it
// has grown.
struct Workspace {
    std::vector<double> square, u, v, minimum;
    std::vector<int> match, way;
    std::vector<char> used;
};
void solve(const std::vector<double>& costs, std::size_t rows, std::size_t columns, double unpaired,
           Workspace& workspace, std::vector<int>& rowToColumn);

// The total cost of an answer as solve counts it: its pairs' costs plus `unpaired` for every
// row and every column left alone. A forbidden pair counts as infinite.
double totalCost(const std::vector<double>& costs, std::size_t rows, std::size_t columns,
                 double unpaired, const std::vector<int>& rowToColumn);

} // namespace assignment
