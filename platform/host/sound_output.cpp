/*
 * Both factories return null here; ToWav also stores a message through its error pointer.
 */
#include "platform/host/sound_output.h"

namespace host {

SoundOutput* SoundOutput::ToWav(const std::string&, uint32_t, std::string* error) {
    *error = "sound recording is not available yet";
    return nullptr;
}

SoundOutput* SoundOutput::ToSpeakers() { return nullptr; }

}  // namespace host
