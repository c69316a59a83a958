// The communication-log reader fed arbitrary text: lines, dialogue and both explanations.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture/Capture.h"
#include "session/CaptureExplain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Capture::TDialogue dialogue = Capture::ReadDialogue(text);
    (void)ExplainText(dialogue, nullptr);
    (void)ExplainJsonLines(dialogue, nullptr);
    return 0;
}
