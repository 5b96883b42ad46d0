#pragma once

#include <string_view>

#include "platform/AudioPlayer.h"
#include "platform/Log.h"

// What ModuleAudioPlayer and the audio module (PulseAudioPlayer.cpp, built as "quorvelle-audio.so" beside
// the program) agree on. The module holds the player over the decoder and sound-server libraries, which
// load with it.
namespace platform::audio_module {

constexpr const char* kFileName = "quorvelle-audio.so";
// extern "C" const char* quorvelle_audio_module_version(): the version of the program the module was built
// with and of the interface below, kVersion. The program uses a module only when it says the program's own
// version: after an upgrade while the program runs, the file is the new version's, whose interface the old
// program cannot know.
constexpr const char* kVersionSymbol = "quorvelle_audio_module_version";
using Version = const char* (*)();
// Raised whenever AudioPlayer, LogLine or CreatePlayer changes.
#define QUORVELLE_AUDIO_INTERFACE "1"
#ifdef QUORVELLE_VERSION
// "<program version>/<interface>"; defined where the build gives the version (the module and its opener).
constexpr const char* kVersion = QUORVELLE_VERSION "/" QUORVELLE_AUDIO_INTERFACE;
#endif
// Where the module's log lines go: the program's platform::log.
using LogLine = void (*)(LogLevel, std::string_view);
// extern "C" AudioPlayer* quorvelle_create_audio_player(LogLine): a new player that the caller owns and
// deletes. Main thread.
constexpr const char* kCreateSymbol = "quorvelle_create_audio_player";
using CreatePlayer = AudioPlayer* (*)(LogLine);

}  // namespace platform::audio_module
