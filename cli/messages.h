// The language of the component's own messages on the command line. The control speaks in the
// texts it was built with (partly Chinese, shown as they are by the sample dialog); the command
// line shows them in English unless the locale asks for Chinese.
//
// A table of pairs rather than gettext catalogs: the texts to translate are a dozen fixed strings
// of one layer, there is one target language, and the originals must stay the keys because
// other hosts show them verbatim; a table needs no catalog files installed or found at run time.
#pragma once

#include <string>
#include <string_view>

namespace vexlor::cli {

// True when LC_ALL, else LC_MESSAGES, else LANG (the first of them set and not empty) names a
// Chinese locale (zh, zh_CN.UTF-8, ...).
bool localeWantsChinese(const char* lcAll, const char* lcMessages, const char* lang);

// The text with each of the component's Chinese messages in it put in English (a message may
// stand inside a longer line, after the name of the file it is about).
std::string inEnglish(std::string_view text);

}  // namespace vexlor::cli
