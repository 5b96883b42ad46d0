#include "platform/linux/desktop/audio/ModuleAudioPlayer.h"

#include <string>

#include "platform/Log.h"
#include "platform/linux/SharedLibrary.h"
#include "platform/linux/desktop/audio/AudioModule.h"

namespace platform {

ModuleAudioPlayer::ModuleAudioPlayer(std::filesystem::path module) : module_(std::move(module)) {}

ModuleAudioPlayer::~ModuleAudioPlayer() = default;

void ModuleAudioPlayer::setSource(const std::string& url) {
  if (!tried_) {
    tried_ = true;
    std::string error;
    const auto library = SharedLibrary::open(module_.string(), error);
    if (library) {
      // Nothing of the module runs before its version is known to be this program's.
      std::string ignored;
      const auto version =
          reinterpret_cast<audio_module::Version>(library->symbol(audio_module::kVersionSymbol, ignored));
      const std::string said = version != nullptr ? version() : "none";
      if (said != audio_module::kVersion) {
        log(LogLevel::error, "AudioPlayer: no pronunciation playback: the audio module " + module_.string() +
                                 " is version " + said + ", not this program's " + audio_module::kVersion +
                                 " (Quorvelle was upgraded while it ran): restart Quorvelle");
        if (onOtherVersion_) {
          onOtherVersion_(
              "Quorvelle was updated while it was running. Quit Quorvelle and start it again to hear "
              "pronunciations.");
        }
        return;
      }
    }
    const auto create = library ? reinterpret_cast<audio_module::CreatePlayer>(
                                      library->symbol(audio_module::kCreateSymbol, error))
                                : nullptr;
    if (create == nullptr) {
      log(LogLevel::error, "AudioPlayer: no pronunciation playback, the audio module did not load: " + error);
      return;
    }
    player_.reset(create(&platform::log));
    if (volume_) player_->setVolume(*volume_);
  }
  if (player_) player_->setSource(url);
}

void ModuleAudioPlayer::setVolume(float volume) {
  volume_ = volume;
  if (player_) player_->setVolume(volume);
}

void ModuleAudioPlayer::play() {
  if (player_) player_->play();
}

void ModuleAudioPlayer::pause() {
  if (player_) player_->pause();
}

}  // namespace platform
