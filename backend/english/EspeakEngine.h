#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quorvelle::backend::espeak_engine {

// espeak-ng's engine: a small program of its own (kProgram, installed beside the backend) that links
// espeak-ng and nothing of the backend, so that each accent's process costs little more than espeak-ng's own
// data. It selects one accent's voice at its start and then answers requests, so that the voice is never
// switched (espeak-ng leaks the state of each voice it leaves).
//
// The backend talks to it over a socket on the engine's stdin and stdout in frames: a request is a kind
// byte ('i' IPA, 'w' WAV), a length (4 bytes, this machine's order) and the text; an answer is a kind byte
// ('a' answer, 'r' ready with the sample rate as its text, 'e' a sentence saying what failed), a length and
// the bytes.
inline constexpr const char* kProgram = "quorvelle-espeak";

inline std::string frame(char kind, std::string_view body) {
  std::string out(1, kind);
  const auto length = static_cast<std::uint32_t>(body.size());
  out.append(reinterpret_cast<const char*>(&length), sizeof length);
  out.append(body);
  return out;
}

// The engine process's life, for its main(): `accentName` names the accent (shared/Accent.h); requests come
// on stdin, answers go to stdout, until stdin closes. The exit status. Defined in the engine program only.
int serve(std::string_view accentName);

}  // namespace quorvelle::backend::espeak_engine
