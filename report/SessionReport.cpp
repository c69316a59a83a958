#include "report/SessionReport.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <vector>

#include "base/Latin1.h"
#include "line/Sequence.h"
#include "live/CsvLog.h"
#include "report/PdfWriter.h"
#include "dump/DumpFile.h"
#include "session/Presentation.h"

// ---- what the results brought ----

void TReportCollector::OnPresented(const TSequenceObject& object, const TFaultCodeNames* names) {
    if (IsFaultCodeRead(object)) {
        LastFaults = FaultCodesOf(object, names);
        LastFaultsTime = ReportTimeText();
        return;
    }
    // The identification after a wake-up (no request item) and the one asked for.
    const int32_t first = object.RequestCount() > 0 ? object.RequestTitle(0) : -1;
    if (first != -1 && first != 0x00) return;
    std::vector<std::string> blocks;
    for (int i = 0; i < object.ResponseCount(); ++i) {
        if (object.ResponseTitle(i) == 0xF6) blocks.push_back(CharactersText(object.ResponseData(i), false));
    }
    if (blocks.empty()) return;
    // Another ECU: the fault codes read before are not its own.
    if (first == -1 && !Ident.empty() && blocks != Ident) {
        LastFaults.reset();
        LastFaultsTime.clear();
    }
    Ident = std::move(blocks);
}

void TReportCollector::AddTo(TReportFacts& facts) const {
    facts.Identification = Ident;
    facts.Faults = LastFaults;
    facts.FaultsTime = LastFaultsTime;
}

std::string ReportTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// ---- the document ----

TReportDocument BuildReport(const TReportFacts& facts) {
    TReportDocument doc;
    doc.Title = "ECU diagnostic report";
    auto orNone = [](const std::string& s, const char* none) { return s.empty() ? std::string(none) : s; };

    TReportSection session;
    session.Title = "Session";
    session.Fields = {{"Date and time", facts.Time},
                      {"Program", facts.Program},
                      {"Port", orNone(facts.Port, "none open")},
                      {"Adapter", orNone(facts.Adapter, "not known")},
                      {"Settings", facts.Settings},
                      {"Definition file", orNone(facts.DefinitionFile, "none loaded")}};
    doc.Sections.push_back(std::move(session));

    TReportSection ident;
    ident.Title = "ECU identification";
    if (facts.Identification.empty()) ident.Lines.push_back("No identification received.");
    for (size_t i = 0; i < facts.Identification.size(); ++i)
        ident.Fields.emplace_back("Block " + std::to_string(i + 1), facts.Identification[i]);
    doc.Sections.push_back(std::move(ident));

    TReportSection faults;
    faults.Title = "Fault codes";
    if (!facts.Faults) {
        faults.Lines.push_back("Not read in this session.");
    } else {
        const TFaultCodeRead& read = *facts.Faults;
        if (!facts.FaultsTime.empty()) faults.Fields.emplace_back("Read at", facts.FaultsTime);
        if (!read.Rows.empty()) {
            faults.Table.Header = FaultTableHeader();
            for (const TFaultCodeRow& row : read.Rows) faults.Table.Rows.push_back(FaultTableCells(row));
            faults.Lines.push_back(std::to_string(read.Rows.size()) +
                                   (read.Rows.size() == 1 ? " fault code stored." : " fault codes stored."));
        } else if (read.Answered) {
            faults.Lines.push_back("No fault codes stored.");
        }
        if (!read.Note.empty()) faults.Lines.push_back("Note: " + read.Note + ".");
    }
    doc.Sections.push_back(std::move(faults));

    TReportSection values;
    values.Title = "Live data";
    if (!facts.Values.empty()) {
        values.Table.Header = {"Value", "Reading", "Unit"};
        for (const TReportValue& v : facts.Values) values.Table.Rows.push_back({v.Name, v.Value, v.Unit});
    } else if (!facts.ValuesChosen) {
        values.Lines.push_back("No values chosen.");
    }
    if (!facts.ValuesNote.empty()) values.Lines.push_back(facts.ValuesNote);
    doc.Sections.push_back(std::move(values));
    return doc;
}

// ---- plain text ----

namespace {

std::string Padded(const std::string& s, size_t width) { return s.size() >= width ? s : s + std::string(width - s.size(), ' '); }

std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

size_t LabelWidth(const TReportSection& section) {
    size_t width = 0;
    for (const auto& [label, text] : section.Fields) width = std::max(width, label.size() + 1);
    return width;
}

std::string HtmlEscaped(const std::string& utf8) {
    std::string out;
    for (char c : utf8) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Html(const std::string& latin1) { return HtmlEscaped(Latin1ToUtf8(latin1)); }

}  // namespace

std::string ReportText(const TReportDocument& doc) {
    std::string out = doc.Title + "\n" + std::string(doc.Title.size(), '=') + "\n";
    for (const TReportSection& section : doc.Sections) {
        out += "\n" + section.Title + "\n" + std::string(section.Title.size(), '-') + "\n";
        const size_t labels = LabelWidth(section);
        for (const auto& [label, text] : section.Fields) out += Padded(label + ":", labels) + " " + text + "\n";
        const TReportTable& table = section.Table;
        if (!table.Header.empty()) {
            std::vector<size_t> widths(table.Header.size());
            for (size_t c = 0; c < widths.size(); ++c) {
                widths[c] = table.Header[c].size();
                for (const auto& row : table.Rows)
                    if (c < row.size()) widths[c] = std::max(widths[c], row[c].size());
            }
            auto line = [&](const std::vector<std::string>& cells) {
                std::string l;
                for (size_t c = 0; c < widths.size(); ++c)
                    l += Padded(c < cells.size() ? cells[c] : std::string(), widths[c]) + (c + 1 < widths.size() ? "  " : "");
                return Trimmed(l) + "\n";
            };
            out += line(table.Header);
            std::vector<std::string> rule;
            for (size_t w : widths) rule.push_back(std::string(w, '-'));
            out += line(rule);
            for (const auto& row : table.Rows) out += line(row);
        }
        for (const std::string& l : section.Lines) out += l + "\n";
    }
    return Latin1ToUtf8(out);
}

std::string ReportHtml(const TReportDocument& doc) {
    std::string out = "<html><head><meta charset=\"utf-8\"><title>" + Html(doc.Title) + "</title></head><body>\n<h1>" +
                      Html(doc.Title) + "</h1>\n";
    for (const TReportSection& section : doc.Sections) {
        out += "<h2>" + Html(section.Title) + "</h2>\n";
        if (!section.Fields.empty()) {
            out += "<table cellspacing=\"0\" cellpadding=\"2\">\n";
            for (const auto& [label, text] : section.Fields)
                out += "<tr><td><b>" + Html(label) + ":</b></td><td>" + Html(text) + "</td></tr>\n";
            out += "</table>\n";
        }
        if (!section.Table.Header.empty()) {
            out += "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">\n<tr>";
            for (const std::string& h : section.Table.Header) out += "<th align=\"left\" bgcolor=\"#e0e0e0\">" + Html(h) + "</th>";
            out += "</tr>\n";
            for (const auto& row : section.Table.Rows) {
                out += "<tr>";
                for (const std::string& cell : row) out += "<td>" + Html(cell) + "</td>";
                out += "</tr>\n";
            }
            out += "</table>\n";
        }
        for (const std::string& l : section.Lines) out += "<p>" + Html(l) + "</p>\n";
    }
    return out + "</body></html>\n";
}

// ---- PDF ----

namespace {

constexpr double kMargin = 50;
constexpr double kBody = 10, kSmall = 8.5, kHeading = 13, kTitle = 18;

class TPdfLayout {
public:
    explicit TPdfLayout(TPdfWriter& pdf) : Pdf(pdf) { Pdf.NewPage(); }
    double Width() const { return TPdfWriter::kPageWidth - 2 * kMargin; }
    // Room for height below the cursor, else a new page.
    void Need(double height) {
        if (Y + height > TPdfWriter::kPageHeight - kMargin) {
            Pdf.NewPage();
            Y = kMargin;
        }
    }
    void Lines(const std::string& text, double size, bool bold, double indent = 0) {
        for (const std::string& l : PdfWrap(text, Width() - indent, size, bold)) {
            Need(size * 1.3);
            Y += size * 1.3;
            Pdf.Text(kMargin + indent, Y - size * 0.25, l, size, bold);
        }
    }
    void Gap(double h) { Y += h; }
    void Fields(const std::vector<std::pair<std::string, std::string>>& fields) {
        double labels = 0;
        for (const auto& f : fields) labels = std::max(labels, PdfTextWidth(f.first + ":", kBody, true) + 8);
        for (const auto& [label, text] : fields) {
            const auto wrapped = PdfWrap(text, Width() - labels, kBody);
            Need(kBody * 1.3 * static_cast<double>(wrapped.size()));
            for (size_t i = 0; i < wrapped.size(); ++i) {
                Y += kBody * 1.3;
                if (i == 0) Pdf.Text(kMargin, Y - kBody * 0.25, label + ":", kBody, true);
                Pdf.Text(kMargin + labels, Y - kBody * 0.25, wrapped[i], kBody);
            }
        }
    }
    void Table(const TReportTable& table) {
        const size_t n = table.Header.size();
        // Each column as wide as its widest word and, where room is left, its widest cell.
        std::vector<double> least(n, 0), want(n, 0);
        auto measure = [&](const std::vector<std::string>& cells, bool bold) {
            for (size_t c = 0; c < n && c < cells.size(); ++c) {
                want[c] = std::max(want[c], PdfTextWidth(cells[c], kSmall, bold) + 2 * kPad);
                size_t at = 0;
                while (at <= cells[c].size()) {
                    const size_t end = std::min(cells[c].find(' ', at), cells[c].size());
                    least[c] = std::max(least[c], PdfTextWidth(cells[c].substr(at, end - at), kSmall, bold) + 2 * kPad);
                    at = end + 1;
                }
            }
        };
        measure(table.Header, true);
        for (const auto& row : table.Rows) measure(row, false);
        std::vector<double> widths = Share(least, want);
        auto row = [&](const std::vector<std::string>& cells, bool header) {
            std::vector<std::vector<std::string>> wrapped(n);
            size_t lines = 1;
            for (size_t c = 0; c < n; ++c) {
                wrapped[c] = PdfWrap(c < cells.size() ? cells[c] : std::string(), widths[c] - 2 * kPad, kSmall, header);
                lines = std::max(lines, wrapped[c].size());
            }
            const double height = static_cast<double>(lines) * kSmall * 1.25 + 2 * kPad;
            Need(height);
            if (header) Pdf.Box(kMargin, Y, Width(), height, 0.88);
            double x = kMargin;
            for (size_t c = 0; c < n; ++c) {
                for (size_t l = 0; l < wrapped[c].size(); ++l)
                    Pdf.Text(x + kPad, Y + kPad + kSmall * (1.25 * static_cast<double>(l) + 1.0), wrapped[c][l], kSmall, header);
                x += widths[c];
            }
            Pdf.Line(kMargin, Y + height, kMargin + Width(), Y + height, header ? 0.8 : 0.3);
            Y += height;
        };
        Gap(4);
        row(table.Header, true);
        for (const auto& r : table.Rows) row(r, false);
        Gap(4);
    }

private:
    static constexpr double kPad = 3;
    std::vector<double> Share(const std::vector<double>& least, std::vector<double> want) const {
        double sumLeast = 0, sumWant = 0;
        for (double v : least) sumLeast += v;
        for (double v : want) sumWant += v;
        std::vector<double> widths(least.size());
        if (sumWant <= Width()) {
            // Room for every cell on one line: the rest goes to the last column.
            widths = want;
            widths.back() += Width() - sumWant;
        } else if (sumLeast >= Width()) {
            for (size_t c = 0; c < widths.size(); ++c) widths[c] = least[c] * Width() / sumLeast;
        } else {
            // Each column its least, the room left shared by what each still wants.
            const double spare = Width() - sumLeast;
            for (size_t c = 0; c < widths.size(); ++c)
                widths[c] = least[c] + spare * (want[c] - least[c]) / (sumWant - sumLeast);
        }
        return widths;
    }

    TPdfWriter& Pdf;
    double Y = kMargin;
};

}  // namespace

std::string ReportPdf(const TReportDocument& doc) {
    TPdfWriter pdf;
    TPdfLayout page(pdf);
    page.Lines(doc.Title, kTitle, true);
    for (const TReportSection& section : doc.Sections) {
        page.Gap(10);
        page.Need(kHeading * 3);
        page.Lines(section.Title, kHeading, true);
        page.Gap(2);
        page.Fields(section.Fields);
        if (!section.Table.Header.empty()) page.Table(section.Table);
        for (const std::string& l : section.Lines) page.Lines(l, kBody, false);
    }
    return pdf.Bytes();
}

// ---- files ----

TReportKind ReportKindOf(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return TReportKind::None;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "pdf") return TReportKind::Pdf;
    if (ext == "txt") return TReportKind::Text;
    return TReportKind::None;
}

void WriteReportFile(const std::string& path, const TReportDocument& document) {
    const TReportKind kind = ReportKindOf(path);
    if (kind == TReportKind::None) throw EOrlavexError("report " + path + ": the name must end in .pdf or .txt");
    const std::string bytes = kind == TReportKind::Pdf ? ReportPdf(document) : ReportText(document);
    SaveDumpFile(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::string FaultCodesCsv(const std::vector<TFaultCodeRow>& rows) {
    auto line = [](const std::vector<std::string>& cells) {
        std::string l;
        for (size_t c = 0; c < cells.size(); ++c) l += (c > 0 ? "," : "") + CsvQuote(Latin1ToUtf8(cells[c]));
        return l + "\n";
    };
    std::string out = line(FaultTableHeader());
    for (const TFaultCodeRow& row : rows) out += line(FaultTableCells(row));
    return out;
}
