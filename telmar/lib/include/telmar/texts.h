// The support library's fixed user-interface texts: Shift_JIS byte strings, one named constant
// each. The comment after each line of a constant gives its text in UTF-8; a test converts every
// constant from Shift_JIS (code page 932) and compares it with the text of its comments.
#ifndef TELMAR_TEXTS_H
#define TELMAR_TEXTS_H

namespace telmar::texts {

// Weekday marks, Sunday to Saturday, after a date (strdate_pack).
inline constexpr char weekday_sun[] = "(\x93\xFA)";  // (日)
inline constexpr char weekday_mon[] = "(\x8C\x8E)";  // (月)
inline constexpr char weekday_tue[] = "(\x89\xCE)";  // (火)
inline constexpr char weekday_wed[] = "(\x90\x85)";  // (水)
inline constexpr char weekday_thu[] = "(\x96\xD8)";  // (木)
inline constexpr char weekday_fri[] = "(\x8B\xE0)";  // (金)
inline constexpr char weekday_sat[] = "(\x93\x79)";  // (土)

// Full-width replacements of the comma and the colon (comma_escape, colon_escape).
inline constexpr char fullwidth_comma[] = "\x81\x43";  // ，
inline constexpr char fullwidth_colon[] = "\x81\x46";  // ：
// Between the bounds of a range in the keypad's title.
inline constexpr char fullwidth_tilde[] = "\x81\x60";  // ～

// The calendar dialog: era letters before a two-digit era year, its buttons and its day grid's
// weekday header.
inline constexpr char era_reiwa[] = "\x97\xDF";  // 令
inline constexpr char era_heisei[] = "\x95\xBD";  // 平
inline constexpr char era_showa[] = "\x8F\xBA";  // 昭
inline constexpr char era_taisho[] = "\x91\xE5";  // 大
inline constexpr char era_meiji[] = "\x96\xBE";  // 明
inline constexpr char calendar_prev10year[] = "10\x94\x4E\x91\x4F";  // 10年前
inline constexpr char calendar_next10year[] = "10\x94\x4E\x8C\xE3";  // 10年後
inline constexpr char calendar_prevyear[] = "\x91\x4F\x94\x4E";  // 前年
inline constexpr char calendar_nextmonth[] = "\x8E\x9F\x8C\x8E";  // 次月
inline constexpr char calendar_prevmonth[] = "\x91\x4F\x8C\x8E";  // 前月
inline constexpr char calendar_nextyear[] = "\x97\x82\x94\x4E";  // 翌年
inline constexpr char calendar_prev5year[] = "5\x94\x4E\x91\x4F";  // 5年前
inline constexpr char calendar_next5year[] = "5\x94\x4E\x8C\xE3";  // 5年後
inline constexpr char calendar_western[] = "\x90\xBC\x97\xEF\x95\x5C\x8E\xA6";  // 西暦表示
inline constexpr char calendar_era[] = "\x98\x61\x97\xEF\x95\x5C\x8E\xA6";  // 和暦表示
inline constexpr char calendar_weekdays[] = "\x93\xFA" ",\x8C\x8E" ",\x89\xCE" ",\x90\x85" ",\x96\xD8" ",\x8B\xE0" ",\x93\x79" ",";  // 日,月,火,水,木,金,土,
// The refusal of a date label: item, then the number of days, then the rest.
inline constexpr char datelabel_item_open[] = "\x8D\x80\x96\xDA\x81\x75";  // 項目「
inline constexpr char datelabel_item_close[] = "\x81\x76\x82\xC9\x82\xCD";  // 」には
inline constexpr char datelabel_too_far[] = "\x93\xFA\x88\xC8\x8F\xE3\x90\xE6\x82\xCC\x93\xFA\x95\x74\x82\xF0\x93\xFC\x97\xCD\x82\xB7\x82\xE9\x82\xB1\x82\xC6\x82\xCD\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1";  // 日以上先の日付を入力することはできません

// Half-width katakana 0xA6 to 0xDF as full-width characters, two bytes each: hiragana for the
// kana, the long-vowel mark for 0xB0, the voiced and semi-voiced marks for 0xDE and 0xDF
// (sjisconv_hiragana).
inline constexpr char halfwidth_kana_as_hiragana[] =
    "\x82\xF0\x82\x9F\x82\xA1\x82\xA3\x82\xA5\x82\xA7\x82\xE1\x82\xE3\x82\xE5\x82\xC1"  // をぁぃぅぇぉゃゅょっ
    "\x81\x5B\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8\x82\xA9\x82\xAB\x82\xAD\x82\xAF"  // ーあいうえおかきくけ
    "\x82\xB1\x82\xB3\x82\xB5\x82\xB7\x82\xB9\x82\xBB\x82\xBD\x82\xBF\x82\xC2\x82\xC4"  // こさしすせそたちつて
    "\x82\xC6\x82\xC8\x82\xC9\x82\xCA\x82\xCB\x82\xCC\x82\xCD\x82\xD0\x82\xD3\x82\xD6"  // となにぬねのはひふへ
    "\x82\xD9\x82\xDC\x82\xDD\x82\xDE\x82\xDF\x82\xE0\x82\xE2\x82\xE4\x82\xE6\x82\xE7"  // ほまみむめもやゆよら
    "\x82\xE8\x82\xE9\x82\xEA\x82\xEB\x82\xED\x82\xF1\x81\x4A\x81\x4B";  // りるれろわん゛゜

// Hiragana that take the voiced mark, and what each becomes, in the same order
// (_try_hiragana_dakuon).
inline constexpr char hiragana_voiceable[] =
    "\x82\xA9\x82\xAB\x82\xAD\x82\xAF\x82\xB1\x82\xB3\x82\xB5\x82\xB7\x82\xB9\x82\xBB"  // かきくけこさしすせそ
    "\x82\xBD\x82\xBF\x82\xC2\x82\xC4\x82\xC6\x82\xCD\x82\xD0\x82\xD3\x82\xD6\x82\xD9";  // たちつてとはひふへほ
inline constexpr char hiragana_voiced[] =
    "\x82\xAA\x82\xAC\x82\xAE\x82\xB0\x82\xB2\x82\xB4\x82\xB6\x82\xB8\x82\xBA\x82\xBC"  // がぎぐげござじずぜぞ
    "\x82\xBE\x82\xC0\x82\xC3\x82\xC5\x82\xC7\x82\xCE\x82\xD1\x82\xD4\x82\xD7\x82\xDA";  // だぢづでどばびぶべぼ

// Hiragana that take the semi-voiced mark, and what each becomes (_try_hiragana_handakuon).
inline constexpr char hiragana_semivoiceable[] =
    "\x82\xCD\x82\xD0\x82\xD3\x82\xD6\x82\xD9";  // はひふへほ
inline constexpr char hiragana_semivoiced[] =
    "\x82\xCF\x82\xD2\x82\xD5\x82\xD8\x82\xDB";  // ぱぴぷぺぽ

// The headings and messages of the HTTP responder's error answers (response_404NotFound,
// response_403Forbidden).
inline constexpr char http_not_found[] =
    "<h1>\x83\x47\x83\x89\x81\x5B (404 Object Not Found)</h1><br>"  // <h1>エラー (404 Object Not Found)</h1><br>
    "\x83\x49\x83\x75\x83\x57\x83\x46\x83\x4E\x83\x67\x82\xAA\x8C\xA9\x95\x74\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1.";  // オブジェクトが見付かりません.
inline constexpr char http_forbidden[] =
    "<h1>\x83\x47\x83\x89\x81\x5B (403 Forbidden)</h1><br>"  // <h1>エラー (403 Forbidden)</h1><br>
    "\x8C\xA0\x8C\xC0\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1.";  // 権限がありません.

// Progress texts of the record database, with its name (store_to_hash, _optimize).
inline constexpr char db_indexing[] =
    "%s:\x83\x43\x83\x93\x83\x66\x83\x62\x83\x4E\x83\x58\x89\xBB\x92\x86 ...";  // %s:インデックス化中 ...
inline constexpr char db_indexing_block[] =
    "%s:\x83\x43\x83\x93\x83\x66\x83\x62\x83\x4E\x83\x58\x89\xBB\x92\x86 %d ...";  // %s:インデックス化中 %d ...
inline constexpr char db_indexed[] =
    "%s:\x83\x43\x83\x93\x83\x66\x83\x62\x83\x4E\x83\x58\x89\xBB\x8A\xAE\x97\xB9";  // %s:インデックス化完了
inline constexpr char db_optimizing[] = "%s:\x8D\xC5\x93\x4B\x89\xBB\x82\xB5\x82\xDC\x82\xB7 ...";  // %s:最適化します ...
inline constexpr char db_optimizing_block[] = "%s:\x8D\xC5\x93\x4B\x89\xBB\x92\x86 %d ...";  // %s:最適化中 %d ...
inline constexpr char db_optimized[] = "%s:\x8D\xC5\x93\x4B\x89\xBB\x8A\xAE\x97\xB9";  // %s:最適化完了

// A line feed in a list item's text (ListWrapperBase::labelstring).
inline constexpr char line_feed_mark[] = "<\x89\xFC\x8D\x73>";  // <改行>

// The button of the library's own message boxes.
inline constexpr char understood[] = "\x97\xB9\x89\xF0";  // 了解

// The OK and Cancel buttons of the input box.
inline constexpr char confirm[] = "\x8A\x6D\x92\xE8";  // 確定
inline constexpr char cancel[] = "\x83\x4C\x83\x83\x83\x93\x83\x5A\x83\x8B";  // キャンセル

// Opening a CSV file with its application failed (csv_open): the box's title and its two lines.
inline constexpr char csv_cannot_open[] = "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x8A\x4A\x82\xAF\x82\xDC\x82\xB9\x82\xF1";  // ファイルを開けません
inline constexpr char csv_not_associated[] =
    "CSV\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xC6\x83\x41\x83\x76\x83\x8A\x83\x50\x81\x5B\x83\x56\x83\x87\x83\x93\x82\xC6\x82\xCC"  // CSVファイルとアプリケーションとの
    "\x8A\xD6\x98\x41\x95\x74\x82\xAF\x82\xAA\x82\xC8\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\x81\x42";  // 関連付けがなされていません。
inline constexpr char csv_no_application[] =
    "\x91\xCE\x89\x9E\x82\xB7\x82\xE9\x83\x41\x83\x76\x83\x8A\x83\x50\x81\x5B\x83\x56\x83\x87\x83\x93\x82\xAA"  // 対応するアプリケーションが
    "\x83\x43\x83\x93\x83\x58\x83\x67\x81\x5B\x83\x8B\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xC8\x82\xA2"  // インストールされていない
    "\x89\xC2\x94\x5C\x90\xAB\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7\x81\x42";  // 可能性があります。

// A temporary HTML file could not be written (html_show): the box's title and text.
inline constexpr char error_title[] = "\x83\x47\x83\x89\x81\x5B";  // エラー
inline constexpr char file_create_failed[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCC\x8D\xEC\x90\xAC\x82\xC9\x8E\xB8\x94\x73\x82\xB5\x82\xDC\x82\xB5\x82\xBD";  // ファイルの作成に失敗しました

}  // namespace telmar::texts

#endif  // TELMAR_TEXTS_H
