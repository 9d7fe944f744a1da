// The run as one self-contained SVG picture: a lane per thread with a bar
// per command, the requests as bands across the lanes, replies as marks,
// a time axis that compresses long idle stretches. No script and no
// outside file, so it opens anywhere and can be mailed as it is.
#pragma once

#include <string>

#include "tools/report/svg_writer.h"
#include "tools/report/time_map.h"
#include "tools/run/run_model.h"

namespace mmi {

// The picture, written in pieces of some kilobytes as it is drawn, never
// held whole. A run of a few hundred requests is drawn whole; a longer one
// as an overview of all of it, the requests that did not pass with their
// neighbours in detail, and a table of those. False when put refused a
// piece.
bool write_timeline_svg(const run& drawn, const svg_sink& put);

// The whole picture as one text.
std::string timeline_svg(const run& drawn);

}  // namespace mmi
