// A small PDF writer: pages of A4 with text in the standard Type 1 fonts Helvetica and
// Helvetica-Bold (every PDF reader has them, nothing is embedded), lines and grey boxes.
// Text is Latin-1, written with WinAnsiEncoding. Qt-free.
#pragma once

#include <string>
#include <vector>

class TPdfWriter {
public:
    static constexpr double kPageWidth = 595.28;   // A4, points
    static constexpr double kPageHeight = 841.89;

    // Starts a new page; the first text or drawing starts one when none is open.
    void NewPage();
    int PageCount() const { return static_cast<int>(Pages.size()); }
    // Text with its baseline at y, y counted from the top of the page.
    void Text(double x, double y, const std::string& latin1, double size, bool bold = false);
    void Line(double x1, double y1, double x2, double y2, double width = 0.5);
    // A filled box, grey level 0 (black) to 1 (white); top-left at x, y.
    void Box(double x, double y, double width, double height, double grey);
    // The whole file.
    std::string Bytes() const;

private:
    std::string& Page();
    std::vector<std::string> Pages;  // content streams
};

// The width of a text in points (Helvetica's metrics; bold a little wider).
double PdfTextWidth(const std::string& latin1, double size, bool bold = false);
// The text broken into lines no wider than width, at blanks where it can, inside words
// where a word alone is wider.
std::vector<std::string> PdfWrap(const std::string& latin1, double width, double size, bool bold = false);
