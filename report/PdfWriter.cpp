#include "report/PdfWriter.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace {

// Advance widths of Helvetica in 1/1000 of the font size, from the font's metrics file
// (Adobe's core fonts, see docs/architecture.md); codes 32 to 126, then 160 to 255.
constexpr std::array<short, 95> kAscii{
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // space to /
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0 to ?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ to O
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,   // P to _
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,   // ` to o
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};       // p to ~
constexpr std::array<short, 96> kUpper{
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,   // A0 to AF
    400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,   // B0 to BF
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,  // C0 to CF
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,   // D0 to DF
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,   // E0 to EF
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500};  // F0 to FF

// Control codes and Latin-1's C1 range have no glyph: they are shown as "?".
unsigned char Printable(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 32 || b == 127 || (b >= 128 && b < 160)) ? '?' : b;
}

int Width(unsigned char b) {
    if (b >= 32 && b <= 126) return kAscii[b - 32];
    if (b >= 160) return kUpper[b - 160];
    return 556;
}

std::string Number(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

std::string Escaped(const std::string& latin1) {
    std::string out;
    for (char c : latin1) {
        const unsigned char b = Printable(c);
        if (b == '(' || b == ')' || b == '\\') out += '\\';
        out += static_cast<char>(b);
    }
    return out;
}

}  // namespace

double PdfTextWidth(const std::string& latin1, double size, bool bold) {
    long units = 0;
    for (char c : latin1) units += Width(Printable(c));
    // Helvetica-Bold is wider by up to a tenth; taken as a tenth, so nothing runs over.
    return static_cast<double>(units) * size / 1000.0 * (bold ? 1.1 : 1.0);
}

std::vector<std::string> PdfWrap(const std::string& latin1, double width, double size, bool bold) {
    std::vector<std::string> lines;
    std::string line;
    auto fits = [&](const std::string& s) { return PdfTextWidth(s, size, bold) <= width; };
    size_t i = 0;
    while (i < latin1.size()) {
        if (latin1[i] == '\n') {
            lines.push_back(line);
            line.clear();
            ++i;
            continue;
        }
        const size_t end = latin1.find_first_of(" \n", i);
        std::string word = latin1.substr(i, end == std::string::npos ? std::string::npos : end - i);
        i = end == std::string::npos ? latin1.size() : end;
        const bool blank = i < latin1.size() && latin1[i] == ' ';
        if (blank) ++i;
        std::string candidate = line + word;
        if (!fits(candidate) && !line.empty()) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            lines.push_back(line);
            line.clear();
            candidate = word;
        }
        // A word wider than the line alone is cut where it must be.
        while (!fits(candidate) && candidate.size() > 1) {
            size_t n = candidate.size() - 1;
            while (n > 1 && !fits(candidate.substr(0, n))) --n;
            lines.push_back(candidate.substr(0, n));
            candidate.erase(0, n);
        }
        line = candidate + (blank ? " " : "");
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

void TPdfWriter::NewPage() { Pages.emplace_back(); }

std::string& TPdfWriter::Page() {
    if (Pages.empty()) NewPage();
    return Pages.back();
}

void TPdfWriter::Text(double x, double y, const std::string& latin1, double size, bool bold) {
    Page() += "BT /" + std::string(bold ? "F2 " : "F1 ") + Number(size) + " Tf " + Number(x) + " " +
              Number(kPageHeight - y) + " Td (" + Escaped(latin1) + ") Tj ET\n";
}

void TPdfWriter::Line(double x1, double y1, double x2, double y2, double width) {
    Page() += Number(width) + " w " + Number(x1) + " " + Number(kPageHeight - y1) + " m " + Number(x2) + " " +
              Number(kPageHeight - y2) + " l S\n";
}

void TPdfWriter::Box(double x, double y, double width, double height, double grey) {
    Page() += "q " + Number(grey) + " g " + Number(x) + " " + Number(kPageHeight - y - height) + " " + Number(width) +
              " " + Number(height) + " re f Q\n";
}

std::string TPdfWriter::Bytes() const {
    // Objects: 1 catalog, 2 page tree, 3 and 4 the fonts, then per page its page and its content.
    std::vector<std::string> objects;
    std::string kids;
    const size_t pages = Pages.empty() ? 1 : Pages.size();
    for (size_t p = 0; p < pages; ++p) kids += std::to_string(5 + 2 * p) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
    for (size_t p = 0; p < pages; ++p) {
        const std::string content = Pages.empty() ? std::string() : Pages[p];
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Number(kPageWidth) + " " + Number(kPageHeight) +
                          "] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " + std::to_string(6 + 2 * p) +
                          " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}
