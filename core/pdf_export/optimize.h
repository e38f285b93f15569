// Optimised PDF export: the PDF the page shows, rewritten by Ghostscript's
// PDF writer at e-book quality; whichever of the two is smaller comes back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/process/process.h"

namespace lumora::pdf_export {

inline constexpr std::size_t kMaxBase64Chars = 140'000'000;
inline constexpr std::size_t kMaxPdfBytes = 100'000'000;
inline constexpr std::chrono::seconds kGhostscriptBudget{60};

inline constexpr std::string_view kPdfTooLarge =
    "PDF is too large for optimized export (100 MB limit). Choose Original PDF.";
inline constexpr std::string_view kInvalidPdfData = "Invalid PDF data";
inline constexpr std::string_view kMissingPdfData = "Missing PDF data";
inline constexpr std::string_view kGhostscriptMissing =
    "Ghostscript is not installed. Install Ghostscript (gs) or choose Original PDF.";
inline constexpr std::string_view kGhostscriptFailed =
    "Ghostscript could not optimize this PDF. Choose Original PDF or check that the PDF opens correctly.";
inline constexpr std::string_view kCannotReadOptimized = "Cannot read optimized PDF: ";
inline constexpr std::string_view kGhostscriptInvalidOutput =
    "Ghostscript did not produce a valid PDF. Choose Original PDF or retry.";
inline constexpr std::string_view kOptimizationTimedOut = "PDF optimization timed out (60 seconds)";
inline constexpr std::string_view kCannotStart = "Cannot start ";

inline constexpr std::string_view kGhostscriptArguments[] = {
    "-dSAFER",       "-dBATCH", "-dNOPAUSE", "-dQUIET", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook",
    "-dCompatibilityLevel=1.5", "-dAutoRotatePages=/None", "-sOutputFile=output.pdf", "input.pdf"};

// Owns one export folder and removes it, with everything in it, when it goes.
class ExportDirectory {
 public:
  explicit ExportDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  ~ExportDirectory();
  ExportDirectory(const ExportDirectory&) = delete;
  ExportDirectory& operator=(const ExportDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// "gs" in PATH (or its Windows names), then the usual fixed places.
Result<std::filesystem::path> ghostscript();
Result<std::filesystem::path> ghostscript(std::string_view path_value,
                                          const std::vector<std::filesystem::path>& fixed_paths);

// One Ghostscript run in the export folder, bounded by kGhostscriptBudget and
// by shutdown (either kills its process group). Never judges the exit status.
Result<process::RunOutput> run(const std::filesystem::path& gs, const std::filesystem::path& export_dir,
                               const runtime::ShutdownSignal& shutdown);

// {exportBytes, originalBytes, pdfBase64, reduced}; blocking.
Result<Json> optimize(const Backend& backend, std::string_view pdf_base64);

}  // namespace lumora::pdf_export
