// KAV-sjisconv: character-by-character conversion of Shift_JIS text through a table of
// converters.
//
// A converter gets the bytes of one character, its length (1 or 2) and the output text; it
// returns true when it has appended something for the character. A table is a null-terminated
// array of converters, tried in order for each character until one returns true; a character that
// no converter takes is dropped, so a table ends with sjisconv_plain to keep everything else.
#ifndef TELMAR_KAV_SJISCONV_H
#define TELMAR_KAV_SJISCONV_H

#include <string>

using sjisconv_func = bool (*)(const char* ch, int len, std::string& out);

// Empties out, then converts in into it through table (in and out may be the same text).
void sjisconv(const std::string& in, std::string& out, const sjisconv_func* table);

// Full-width digits and Latin letters to ASCII; other one-byte characters unchanged; false for any
// other two-byte character.
bool sjisconv_hankaku(const char* ch, int len, std::string& out);
// Katakana, full-width and half-width, to hiragana; hiragana unchanged; false for anything else.
// A half-width voiced or semi-voiced mark goes onto the hiragana before it when that can take it,
// else it becomes the full-width mark.
bool sjisconv_hiragana(const char* ch, int len, std::string& out);
// Appends the character unchanged; always true.
bool sjisconv_plain(const char* ch, int len, std::string& out);

// Put the voiced (dakuon) or semi-voiced (handakuon) mark on the last character of out when it is
// a hiragana that takes it (か to ほ; は to ほ); true when they did.
bool _try_hiragana_dakuon(std::string& out);
bool _try_hiragana_handakuon(std::string& out);

#endif  // TELMAR_KAV_SJISCONV_H
