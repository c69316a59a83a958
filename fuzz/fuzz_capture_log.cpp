// The communication-log reader fed arbitrary text: lines, dialogue and both explanations.
// The text is read a second time in pieces (as a file is read), which must tell the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "capture/Capture.h"
#include "explain/CaptureExplain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Capture::TDialogue dialogue = Capture::ReadDialogue(Capture::ReadLogLines(text));
    const auto explained = ExplainText(dialogue, nullptr);
    (void)ExplainJsonLines(dialogue, nullptr);
    // Pieces of 1 to 16 bytes, by the first byte of the input.
    const size_t piece = size == 0 ? 1 : data[0] % 16 + 1;
    Capture::TDialogueReader reader;
    for (size_t at = 0; at < size; at += piece) reader.Feed(text.substr(at, piece));
    if (ExplainText(reader.Finish(), nullptr) != explained) std::abort();
    return 0;
}
