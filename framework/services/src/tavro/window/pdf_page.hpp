#pragma once

// The page setup of a PDF export: paper, orientation and margins as the page sends them, and
// the sizes in points that go to the print system.

#include <expected>
#include <optional>
#include <string>

#include "tavro/codec/describe.hpp"

namespace tavro::window {

// Margins in millimetres; a side left as none is 10 mm.
struct PdfMargins {
  std::optional<double> top;
  std::optional<double> right;
  std::optional<double> bottom;
  std::optional<double> left;
};
constexpr auto describe(codec::type_t<PdfMargins>) {
  using namespace codec;
  return record<PdfMargins>("PdfMargins", field<&PdfMargins::top>("top", defaulted),
                            field<&PdfMargins::right>("right", defaulted),
                            field<&PdfMargins::bottom>("bottom", defaulted),
                            field<&PdfMargins::left>("left", defaulted));
}

// "/__window/pdf": `paper` "a4" (also for none) or "letter".
struct PdfPage {
  std::optional<std::string> paper;
  bool landscape = false;
  std::optional<PdfMargins> margins;
};
constexpr auto describe(codec::type_t<PdfPage>) {
  using namespace codec;
  return record<PdfPage>("PdfPage", field<&PdfPage::paper>("paper", defaulted),
                         field<&PdfPage::landscape>("landscape", defaulted),
                         field<&PdfPage::margins>("margins", defaulted));
}

// A page setup in points (millimetres × 72 / 25.4).
struct PageSetup {
  double width = 0;
  double height = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  double left = 0;
};

// Why a page setup was refused; the message is the whole display text.
class PageSetupError {
 public:
  explicit PageSetupError(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] const std::string& display() const noexcept { return message_; }

 private:
  std::string message_;
};

// The setup of a page: "not a paper size: {} (a4 or letter)" for another paper, "margins are
// millimetres, from 0 to 100" for a side outside 0..100 or not finite.
[[nodiscard]] std::expected<PageSetup, PageSetupError> page_setup(const PdfPage& page);

}  // namespace tavro::window
