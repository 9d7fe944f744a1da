// Small pieces for writing HTML and SVG by hand: coordinates, and the
// width a label takes, so labels can be placed apart before the browser
// ever draws them. The page's text is escaped by common/xml_text.h, in its
// html_page style.
#pragma once

#include <cstddef>
#include <string>

namespace mmi_results {

// A coordinate: one decimal is finer than a pixel.
std::string coordinate(double v);

// Labels in the charts are monospace, so their width is known: the
// widest advance of the common monospace faces is 0.61 em; this leaves
// room above that.
constexpr double kLabelPx = 11;
constexpr double kLabelAdvance = 0.62 * kLabelPx;
double label_width(const std::string& text);

// At most `characters` characters (UTF-8 aware), an ellipsis where cut.
std::string shortened(const std::string& text, std::size_t limit);

}  // namespace mmi_results
