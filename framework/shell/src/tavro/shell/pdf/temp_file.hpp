#pragma once

// Where a PDF export's print system writes the page: "tavro-{pid}-{n}.pdf" (n a process-wide
// counter, one per export) inside a private folder (mkdtemp, mode 0700) under the system's
// temporary directory, so no other user can guess, pre-create or swap the file. The folder goes
// with the value, together with the file when it is still there. Any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tavro::shell::pdf {

// The next file name of this process: "tavro-{pid}-{n}.pdf".
[[nodiscard]] std::string next_pdf_name();

class TempPdf {
 public:
  // A fresh private folder for the file `name`; the system's error text when it cannot be made.
  static std::expected<TempPdf, std::string> create(std::string name);

  TempPdf(TempPdf&& other) noexcept;
  TempPdf& operator=(TempPdf&& other) noexcept;
  TempPdf(const TempPdf&) = delete;
  TempPdf& operator=(const TempPdf&) = delete;
  ~TempPdf();

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  TempPdf(std::filesystem::path folder, std::filesystem::path path)
      : folder_(std::move(folder)), path_(std::move(path)) {}
  void remove() noexcept;

  std::filesystem::path folder_;
  std::filesystem::path path_;
};

}  // namespace tavro::shell::pdf
