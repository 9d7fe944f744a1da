// Text for XML (the JUnit file, the picture), from texts that may hold
// anything a phone's tools print: markup escaped, and what XML cannot hold
// at all (most control characters, U+FFFE and U+FFFF, bytes that are not
// UTF-8: overlong forms, surrogates, code points above U+10FFFF included)
// spelled out as \xNN, so the file stays well-formed and the byte stays
// visible. The JUnit file and the picture both write their text with it.
//
// The files were written with slightly different conventions, kept so
// that each stays as it was; a writer states its own in an xml_style.
#pragma once

#include <string>

namespace mmi {

struct xml_style {
  // Tab and line feed (and carriage return, when it counts as one of them)
  // as character references, as an attribute needs to keep them; otherwise
  // as they are.
  bool breaks_as_references = false;
  // Carriage return is a break like tab and line feed; otherwise it is
  // spelled out as \x0d like the other control characters.
  bool carriage_return_is_break = true;
  bool upper_case_hex = false;  // \x0D rather than \x0d
  // An HTML page's convention (mmi-results' page) in place of the above: an
  // apostrophe as &#39; too, and each control character but tab and line
  // feed as a blank; every other byte as it is, for the page's parser takes
  // what XML would refuse.
  bool html_page = false;
};

std::string xml_escaped(const std::string& text, const xml_style& style);

}  // namespace mmi
