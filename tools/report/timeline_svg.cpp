#include "tools/report/timeline_svg.h"

#include "tools/report/timeline_overview.h"
#include "tools/report/timeline_view.h"
#include "tools/report/timeline_whole.h"

namespace mmi {
namespace {

// A run longer than this (requests, threads or commands) is drawn as an
// overview strip and the parts around its failures in detail: at a few
// pixels a request nothing on a band can be read, and a browser takes long
// over a picture of them all.
constexpr std::size_t kMostRequestsDrawnWhole = 200;
constexpr std::size_t kMostLanesDrawnWhole = 32;
constexpr std::size_t kMostCommandsDrawnWhole = 2000;

bool is_long(const run& r) {
  return r.requests.size() > kMostRequestsDrawnWhole ||
         r.commands.size() > kMostCommandsDrawnWhole ||
         lane_threads(r).size() > kMostLanesDrawnWhole;
}

}  // namespace

bool write_timeline_svg(const run& drawn, const svg_sink& put) {
  return is_long(drawn) ? picture::write_long(drawn, &put) : picture::write_whole(drawn, &put);
}

std::string timeline_svg(const run& drawn) {
  std::string text;
  write_timeline_svg(drawn, [&text](const std::string& piece) {
    text += piece;
    return true;
  });
  return text;
}

}  // namespace mmi
