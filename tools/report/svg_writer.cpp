#include "tools/report/svg_writer.h"

#include <cstdio>

#include "common/xml_text.h"

namespace mmi::picture {
namespace {

// Text for XML content and attributes alike. Control characters (a hostile
// tool's output in a reply) are not allowed in XML, so they show as \xNN.
constexpr xml_style kPictureText = {true, false, true};

}  // namespace

std::string num(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string esc(const std::string& text) { return xml_escaped(text, kPictureText); }

}  // namespace mmi::picture
