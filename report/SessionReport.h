// The session report a garage hands over: when, with which adapter on which port, the ECU's
// identification, its fault codes with names and states, and the live values chosen then.
// Built once as a document of sections (texts in Latin-1); rendered here as plain text, as
// HTML for the window's printing and as PDF for the command line. Qt-free.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "session/FaultCodes.h"

class TSequenceObject;

// One live value as it stood when the report was made (texts in Latin-1).
struct TReportValue {
    std::string Name, Value, Unit;
};

// What the front end knows at the moment of the report.
struct TReportFacts {
    std::string Time;      // local date and time of the report, ReportTimeText()
    std::string Program;   // "Orlavex 0.1"
    std::string Port;      // the port name as opened; empty when none is open
    std::string Adapter;   // PortNameDescription() of it; empty when unknown
    std::string Settings;  // "4800 baud, ECU address 0x10"
    std::string DefinitionFile;
    std::vector<std::string> Identification;  // one text per identification block
    std::optional<TFaultCodeRead> Faults;      // none: not read in this session
    std::string FaultsTime;                    // when they were read
    bool ValuesChosen = false;                 // live data had entries chosen
    std::vector<TReportValue> Values;
    std::string ValuesNote;  // where the values come from, or why there are none
};

// Picks up, from every presented result, the ECU's last identification and fault codes.
class TReportCollector {
public:
    void OnPresented(const TSequenceObject& object, const TFaultCodeNames* names);
    const std::vector<std::string>& Identification() const { return Ident; }
    const std::optional<TFaultCodeRead>& Faults() const { return LastFaults; }
    const std::string& FaultsTime() const { return LastFaultsTime; }
    // Fills the facts' identification and fault codes.
    void AddTo(TReportFacts& facts) const;

private:
    std::vector<std::string> Ident;
    std::optional<TFaultCodeRead> LastFaults;
    std::string LastFaultsTime;
};

// Local date and time, "2026-05-02 14:03:11".
std::string ReportTimeText();

struct TReportTable {
    std::vector<std::string> Header;
    std::vector<std::vector<std::string>> Rows;
};

struct TReportSection {
    std::string Title;
    std::vector<std::pair<std::string, std::string>> Fields;  // label, text
    TReportTable Table;                                       // no header: none
    std::vector<std::string> Lines;                           // after the table
};

struct TReportDocument {
    std::string Title;
    std::vector<TReportSection> Sections;
};

TReportDocument BuildReport(const TReportFacts& facts);

// Plain text, UTF-8, tables with padded columns.
std::string ReportText(const TReportDocument& document);
// HTML, UTF-8, for a text document of the window.
std::string ReportHtml(const TReportDocument& document);
// A PDF file's bytes: A4, Helvetica, as many pages as it takes.
std::string ReportPdf(const TReportDocument& document);

enum class TReportKind { None, Text, Pdf };
// By the file's name: ".txt" or ".pdf" in any case.
TReportKind ReportKindOf(const std::string& path);
// Writes the report by its name's kind (a file already there is kept as its backup, as a
// dump's is); throws EOrlavexError naming the file when it cannot.
void WriteReportFile(const std::string& path, const TReportDocument& document);

// The fault table as CSV (UTF-8, a header line, one line per code).
std::string FaultCodesCsv(const std::vector<TFaultCodeRow>& rows);
