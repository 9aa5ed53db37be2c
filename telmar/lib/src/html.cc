#include "telmar/html.h"

std::string html_header(const std::string& title) {
  return "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=SHIFT_JIS\">"
         "<title>" +
         html_escape(title, false) + "</title></head>\n";
}

std::string html_footer() { return "</html>\n"; }

std::string httag(const std::string& tag, const std::string& content) {
  return "<" + tag + ">" + content + "</" + tag + ">";
}

std::string httag(const std::string& tag, const std::string& attributes, const std::string& content) {
  return "<" + tag + " " + attributes + ">" + content + "</" + tag + ">";
}

// One pass gives what replacing "&" first and then the others gives: no replacement text is
// looked at again. None of the replaced bytes can be the second byte of a Shift_JIS character.
std::string html_escape(const std::string& text, bool line_breaks) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n':
        if (line_breaks) {
          out += "<BR>";
          break;
        }
        [[fallthrough]];
      default: out += c;
    }
  }
  return out;
}
