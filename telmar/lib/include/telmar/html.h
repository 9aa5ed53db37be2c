// html: small HTML documents in Shift_JIS.
#ifndef TELMAR_HTML_H
#define TELMAR_HTML_H

#include <string>

// The document head, declaring the Shift_JIS character set, with the escaped title.
std::string html_header(const std::string& title);
// "</html>\n".
std::string html_footer();
// content between "<tag>" and "</tag>".
std::string httag(const std::string& tag, const std::string& content);
// content between "<tag attributes>" (one blank after the tag even when attributes is empty) and
// "</tag>".
std::string httag(const std::string& tag, const std::string& attributes, const std::string& content);
// text with "&", "<", ">" and the double quote replaced by "&amp;", "&lt;", "&gt;" and "&quot;"
// and, when line_breaks is set, every line feed by "<BR>".
std::string html_escape(const std::string& text, bool line_breaks);

#endif  // TELMAR_HTML_H
