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

// Opens target, an "http://" or "file://" address or a path, in the desktop's browser (one
// xdg-open, the target its one argument); a failure is not reported. GUI thread.
void html_open(const std::string& target);
// Writes html_header(title), body and html_footer() to a new file in the private temporary
// folder (get_tempfilepath("html"), created, never opened when it exists) and opens it with
// html_open. When the file cannot be written whole, none is left and a message box says the
// file could not be created. GUI thread.
void html_show(const std::string& title, const std::string& body);

#endif  // TELMAR_HTML_H
