// Writes the picture's SVG in pieces of some kilobytes, so that it never
// has to be held whole, with the few elements every part draws.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace mmi {

// Takes each piece of the picture in turn; false stops the writing.
using svg_sink = std::function<bool(const std::string& piece)>;

namespace picture {

// A coordinate or size: one decimal.
std::string num(double value);

// Text for XML content and attributes alike; control characters as \xNN.
std::string esc(const std::string& text);

// The picture goes out in pieces of about this size, so that it never has to
// be held whole.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

class svg_writer {
 public:
  // put: where each full piece goes; null keeps the whole text.
  explicit svg_writer(const svg_sink* put = nullptr) : put_(put) {}

  std::string& out() {
    spill();
    return out_;
  }

  void rect(double x, double y, double w, double h, const std::string& attributes) {
    spill();
    out_ += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" +
            num(h) + "\" " + attributes + "/>\n";
  }
  // A label; the class names what it labels (tests find every label).
  void text(double x, double y, double size, const std::string& css_class,
            const std::string& content, const std::string& extra = "") {
    spill();
    out_ += "<text class=\"" + css_class + "\" x=\"" + num(x) + "\" y=\"" + num(y) +
            "\" font-size=\"" + num(size) + "\"" + (extra.empty() ? "" : " " + extra) + ">" +
            esc(content) + "</text>\n";
  }
  void title(const std::string& content) { out_ += "<title>" + esc(content) + "</title>"; }

  // The last piece; false when any piece could not be put.
  bool finish() {
    send();
    return !failed_;
  }
  // The whole text, when there is no put.
  [[nodiscard]] const std::string& text() const { return out_; }

 private:
  void spill() {
    if (put_ != nullptr && out_.size() >= kPieceBytes) send();
  }
  void send() {
    if (put_ == nullptr) return;
    if (!failed_ && !out_.empty() && !(*put_)(out_)) failed_ = true;
    out_.clear();
  }

  const svg_sink* put_;
  std::string out_;
  bool failed_ = false;
};

}  // namespace picture
}  // namespace mmi
