// The results as one self-contained HTML page: the yield tables, yield
// over time, the failures' Pareto as a bar chart, and per measurement its
// figures and a histogram with its limits drawn. Inline CSS and SVG only:
// no script, no font, no image and nothing fetched, so it opens anywhere
// and can be mailed or attached as it is.
#pragma once

#include <string>

#include "results/database.h"
#include "results/queries.h"

namespace mmi_results {

// per_request: the measurements' rows and histograms per measurement and
// request, as `measurements --per-request` gives them.
std::string results_page(database& db, const run_filter& filter, bool per_request = false);

}  // namespace mmi_results
