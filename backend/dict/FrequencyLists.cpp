// The ranked word lists of the targets, built into the backend from backend/dict/frequency/CODE.txt (the
// build names the folder as QUORVELLE_FREQUENCY_FOLDER and rebuilds this file when a list changes).
#include <array>
#include <string_view>

#include "backend/dict/TargetWords.h"

#ifndef QUORVELLE_FREQUENCY_FOLDER
#error "QUORVELLE_FREQUENCY_FOLDER names the folder of the word lists"
#endif

// Each list as read-only data between two symbols of its own.
#define QUORVELLE_FREQUENCY_LIST(code)                  \
  asm(".section .rodata\n"                              \
      ".balign 16\n"                                    \
      ".hidden quorvelle_frequency_" #code              \
      "\n"                                              \
      ".hidden quorvelle_frequency_" #code              \
      "_end\n"                                          \
      "quorvelle_frequency_" #code                      \
      ":\n"                                             \
      ".incbin \"" QUORVELLE_FREQUENCY_FOLDER "/" #code \
      ".txt\"\n"                                        \
      "quorvelle_frequency_" #code                      \
      "_end:\n"                                         \
      ".previous\n");                                   \
  extern "C" const char quorvelle_frequency_##code[];   \
  extern "C" const char quorvelle_frequency_##code##_end[];

QUORVELLE_FREQUENCY_LIST(ru)
QUORVELLE_FREQUENCY_LIST(es)
QUORVELLE_FREQUENCY_LIST(fr)
QUORVELLE_FREQUENCY_LIST(de)
QUORVELLE_FREQUENCY_LIST(it)
QUORVELLE_FREQUENCY_LIST(pt)
QUORVELLE_FREQUENCY_LIST(pl)
QUORVELLE_FREQUENCY_LIST(tr)
QUORVELLE_FREQUENCY_LIST(nl)
QUORVELLE_FREQUENCY_LIST(sv)
QUORVELLE_FREQUENCY_LIST(cs)
QUORVELLE_FREQUENCY_LIST(el)
QUORVELLE_FREQUENCY_LIST(ar)
QUORVELLE_FREQUENCY_LIST(hi)
QUORVELLE_FREQUENCY_LIST(id)
QUORVELLE_FREQUENCY_LIST(ja)

namespace quorvelle::backend {

std::string_view builtInFrequencyList(std::string_view code) {
  struct List {
    std::string_view code;
    const char* begin;
    const char* end;
  };
#define QUORVELLE_LIST_ENTRY(name)                                      \
  List {                                                                \
#name, quorvelle_frequency_##name, quorvelle_frequency_##name##_end \
  }
  static const std::array lists{
      QUORVELLE_LIST_ENTRY(ru), QUORVELLE_LIST_ENTRY(es), QUORVELLE_LIST_ENTRY(fr), QUORVELLE_LIST_ENTRY(de),
      QUORVELLE_LIST_ENTRY(it), QUORVELLE_LIST_ENTRY(pt), QUORVELLE_LIST_ENTRY(pl), QUORVELLE_LIST_ENTRY(tr),
      QUORVELLE_LIST_ENTRY(nl), QUORVELLE_LIST_ENTRY(sv), QUORVELLE_LIST_ENTRY(cs), QUORVELLE_LIST_ENTRY(el),
      QUORVELLE_LIST_ENTRY(ar), QUORVELLE_LIST_ENTRY(hi), QUORVELLE_LIST_ENTRY(id), QUORVELLE_LIST_ENTRY(ja)};
#undef QUORVELLE_LIST_ENTRY
  for (const List& list : lists) {
    if (list.code == code) return {list.begin, static_cast<std::size_t>(list.end - list.begin)};
  }
  return {};
}

}  // namespace quorvelle::backend
