/*
 * Turns a finished print operation into one answer: `answer_for` picks the error text or the
 * bytes, then `read_written_pdf` deletes the file and sends the result.
 */
#include "tavro/shell/pdf/written.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "tavro/platform/files.hpp"

namespace tavro::shell::pdf {

namespace {

platform::PdfAnswer answer_for(const std::filesystem::path& path,
                               std::expected<void, std::string> prior) {
  // A failed export keeps its own error text, and the file isn't read.
  if (!prior) return std::move(prior.error());
  auto content = platform::read_file(path);
  if (!content) return fmt::format("the PDF wasn't written: {}", content.error().message());
  if (content->size() < 4 || !content->starts_with("%PDF")) return std::string(kNoPdf);
  return Bytes(content->begin(), content->end());
}

}  // namespace

void read_written_pdf(const std::filesystem::path& path, platform::PdfReply reply,
                      std::expected<void, std::string> prior) {
  // The content is copied into the answer before the file is deleted, so the order of these steps
  // matters.
  platform::PdfAnswer answer = answer_for(path, std::move(prior));
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  // A closed channel means the request gave up waiting; there is nobody left to tell.
  (void)reply.try_send(std::move(answer));
}

}  // namespace tavro::shell::pdf
