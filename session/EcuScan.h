// Looks for ECUs on the line: wakes each address at each baud rate on the session's open
// port and tells what answered (key bytes, first identification block) and the settings
// that fit it. Used by `orlavex-cli scan` and the window's Scan button.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "session/StartSettings.h"
#include "session/TesterSession.h"

struct TScanPlan {
    std::vector<uint8_t> Addresses{0x10, 0x11, 0x20, 0x21};
    std::vector<int32_t> BaudRates{4800, 9600, 10400};
    // The settings in force: each wake-up takes them with its own address and rate, and
    // the key-byte count left open (10) to learn it. Their "Max nr KB" is advised
    // against when it does not fit.
    TStartSettings Settings;
};

struct TScanHit {
    uint8_t Address = 0;
    int32_t BaudRate = 0;
    std::vector<uint8_t> KeyBytes;
    std::string Identification;  // the first identification block, Latin-1; empty when none came
    int32_t MaxKeyBytes = 0;     // the "Max nr KB" that fits: the number of key bytes it sent
};

// A list of numbers as "0x10,0x11" or "0x10 0x11", each read by the window's number rule
// and within low..high. Throws EOrlavexError naming `what` for a bad or empty list.
std::vector<int32_t> ReadScanList(const std::string& what, const std::string& text, int32_t low, int32_t high);
// The defaults of a list, as that text.
std::string ScanListText(const std::vector<int32_t>& values, bool hex);

// The memo line of a hit: "ECU 0x10 at 4800 baud: sync 55, key bytes 01 8A, ident ...".
std::string ScanHitText(const TScanHit& hit);
// What to set for it, in the window's words.
std::string ScanSettingsText(const TScanHit& hit, int32_t currentMaxKeyBytes);
// The result to copy or save: per ECU its hit line and its settings line, then the count.
std::string ScanResultText(const std::vector<TScanHit>& hits, int32_t currentMaxKeyBytes);

class TEcuScan {
public:
    // pump runs the front end's posted work for up to the given ms; cancelled is asked
    // between wake-ups (Ctrl-C, the window's Stop); progress gets (done, total).
    TEcuScan(TTesterSession& session, std::function<void(int)> pump, std::function<bool()> cancelled,
             std::function<void(size_t, size_t)> progress = {});
    // Called with each ECU as soon as it has answered, before the next wake-up.
    void SetOnHit(std::function<void(const TScanHit&)> onHit) { OnHit = std::move(onHit); }
    // Scans on the open port; leaves it open at the rate it had. Returns what answered.
    std::vector<TScanHit> Run(const TScanPlan& plan);
    bool WasCancelled() const { return Cancelled_; }

private:
    bool Try(const TScanPlan& plan, uint8_t address, int32_t rate, TScanHit& hit);

    TTesterSession& Session;
    std::function<void(int)> Pump;
    std::function<bool()> IsCancelled;
    std::function<void(size_t, size_t)> Progress;
    std::function<void(const TScanHit&)> OnHit;
    bool Cancelled_ = false;
};
