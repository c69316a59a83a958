#include "session/EcuScan.h"

#include <chrono>
#include <sstream>

#include "base/NumberRule.h"

#include "session/Presentation.h"

namespace {

std::string Bytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) text += (text.empty() ? "" : " ") + HexText(b);
    return text;
}

}  // namespace

std::vector<int32_t> ReadScanList(const std::string& what, const std::string& text, int32_t low, int32_t high) {
    std::vector<int32_t> values;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) {
        std::istringstream words(item);
        for (std::string word; words >> word;) {
            int32_t v = 0;
            try {
                v = ControlStrToInt(word);
            } catch (const EOrlavexError& e) {
                throw EOrlavexError(what + ": " + e.what());
            }
            if (v < low || v > high)
                throw EOrlavexError(what + ": " + word + " is outside " + std::to_string(low) + " to " + std::to_string(high));
            values.push_back(v);
        }
    }
    if (values.empty()) throw EOrlavexError(what + " needs at least one value");
    return values;
}

std::string ScanListText(const std::vector<int32_t>& values, bool hex) {
    std::string text;
    for (int32_t v : values) text += (text.empty() ? "" : ",") + (hex ? "0x" + HexText(static_cast<uint32_t>(v)) : std::to_string(v));
    return text;
}

std::string ScanHitText(const TScanHit& hit) {
    std::string text = "ECU 0x" + HexText(hit.Address) + " at " + std::to_string(hit.BaudRate) +
                       " baud: sync 55, key bytes " + Bytes(hit.KeyBytes);
    text += hit.Identification.empty() ? ", no identification" : ", ident " + hit.Identification;
    return text;
}

std::string ScanSettingsText(const TScanHit& hit, int32_t currentMaxKeyBytes) {
    std::string text = "settings: baud rate " + std::to_string(hit.BaudRate) + ", ECU 0x" + HexText(hit.Address) +
                       ", Max nr KB " + std::to_string(hit.MaxKeyBytes);
    if (currentMaxKeyBytes > hit.MaxKeyBytes) {
        text += " (with " + std::to_string(currentMaxKeyBytes) +
                " the tester waits out the key-byte time-out before it answers key byte 2)";
    }
    return text;
}

std::string ScanResultText(const std::vector<TScanHit>& hits, int32_t currentMaxKeyBytes) {
    std::string text;
    for (const TScanHit& hit : hits) text += ScanHitText(hit) + "\n  " + ScanSettingsText(hit, currentMaxKeyBytes) + "\n";
    return text + "Scan: " + std::to_string(hits.size()) + (hits.size() == 1 ? " ECU answered" : " ECUs answered") + "\n";
}

TEcuScan::TEcuScan(TTesterSession& session, std::function<void(int)> pump, std::function<bool()> cancelled,
                   std::function<void(size_t, size_t)> progress)
    : Session(session), Pump(std::move(pump)), IsCancelled(std::move(cancelled)), Progress(std::move(progress)) {}

std::vector<TScanHit> TEcuScan::Run(const TScanPlan& plan) {
    std::vector<TScanHit> hits;
    const int32_t rateBefore = Session.Port().Settings().BaudRate;
    const size_t total = plan.Addresses.size() * plan.BaudRates.size();
    size_t done = 0;
    if (Progress) Progress(0, total);
    for (uint8_t address : plan.Addresses) {
        for (int32_t rate : plan.BaudRates) {
            if (IsCancelled && IsCancelled()) {
                Cancelled_ = true;
                break;
            }
            TScanHit hit;
            if (Try(plan, address, rate, hit)) {
                hits.push_back(hit);
                if (OnHit) OnHit(hit);
            }
            if (Progress) Progress(++done, total);
        }
        if (Cancelled_) break;
    }
    Session.Port().SetBaudRate(rateBefore);
    return hits;
}

bool TEcuScan::Try(const TScanPlan& plan, uint8_t address, int32_t rate, TScanHit& hit) {
    TIso9141Thread& thread = Session.Thread();
    TStartSettings settings = plan.Settings;
    settings.EcuAddress = address;
    settings.BaudRate = rate;
    // Up to ten key bytes, so that the count the ECU sends is learnt.
    settings.WakeUp.MaxKeyBytes = 10;
    // The scan reads the results itself; nothing is handed to the front end's presentation.
    thread.SetOnNewData({});
    std::vector<uint8_t> keyBytes;
    TStartOptions quiet;
    quiet.KeyByteLines = false;
    quiet.KeyBytes = &keyBytes;
    if (!StartCommunication(Session, settings, quiet)) return false;

    hit.Address = address;
    hit.BaudRate = rate;
    hit.KeyBytes = keyBytes;
    hit.MaxKeyBytes = static_cast<int32_t>(hit.KeyBytes.size());
    // The identification the ECU sends after the key bytes comes as a result of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (hit.Identification.empty() && thread.IsRunning() && std::chrono::steady_clock::now() < deadline) {
        std::unique_ptr<TSequenceObject> result = thread.TakeResult();
        if (!result) {
            Pump(20);
            continue;
        }
        for (int i = 0; i < result->ResponseCount() && hit.Identification.empty(); ++i) {
            if (result->ResponseTitle(i) == 0xF6) hit.Identification = CharactersText(result->ResponseData(i), false);
        }
    }
    Session.Stop();
    Pump(0);
    while (thread.TakeResult()) {
    }
    return true;
}
