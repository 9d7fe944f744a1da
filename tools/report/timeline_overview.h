// A longer run's picture: the whole of it on an overview strip, the
// requests that did not pass and their neighbours in detail, and a table of
// those that did not pass.
#pragma once

#include "tools/report/svg_writer.h"
#include "tools/run/run_model.h"

namespace mmi::picture {

bool write_long(const run& r, const svg_sink* put);

}  // namespace mmi::picture
