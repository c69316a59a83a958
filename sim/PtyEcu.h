// The simulated ECU on the master side of a pseudo-terminal: a tester opens the slave
// like any serial port. A pseudo-terminal carries no break, so the purge that ends the
// tester's 5-baud wake-up (seen through the master's packet mode) counts as the wake-up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/EcuModel.h"
#include "sim/SimDevice.h"

class TPtyEcu {
public:
    explicit TPtyEcu(TEcuModel model = TEcuModel::Default());
    ~TPtyEcu();
    TPtyEcu(const TPtyEcu&) = delete;
    TPtyEcu& operator=(const TPtyEcu&) = delete;

    // Opens the pseudo-terminal and starts the ECU; returns the slave's path.
    // Throws EOrlavexError when the system refuses.
    std::string Start();
    void Stop();
    std::string SlavePath() const;
    void SetFaults(const TEcuFaults& faults);
    TEcuStatus Status() const;
    bool WaitForState(TEcuState state, int timeoutMs) const;
    // Every byte on the simulated line since Start (or ClearLineRecord): a tester byte's
    // frame starts when the ECU read it from the pseudo-terminal (or when the tester's
    // previous frame ended); an ECU byte's frame ends when it is written.
    std::vector<TLineByte> LineRecord() const;
    void ClearLineRecord();

    struct TImpl;

private:
    std::unique_ptr<TImpl> Impl;
};
