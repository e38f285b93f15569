// The index a document asks for: every ".idx" file an engine pass wrote, whose
// ".ind" the document reads, is made into that ".ind" by makeindex (with the style the document names,
// where it names one), unless the engine already ran makeindex on it
// itself (imakeidx does so under restricted shell escape).
//
// A document with several indexes may write them all into one raw file,
// each entry marked with its index ("\indexentry[name]{...}{page}": splitidx,
// and imakeidx's splitindex option), and read "<stem>-<name>.ind" for each.
// The splitindex program that would split it is not allowed under restricted
// shell escape; the entries of each index the document reads are taken out
// here into "<stem>-<name>.idx", which makeindex then makes as any other.
//
// makeindex writes only the two files named on its command line, both in
// the working folder under names checked here; it runs with openout_any=p
// (set in tex_child_environment), so kpathsea refuses any other path too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/latex/reruns.h"

namespace lumora::latex {

inline constexpr std::string_view kIndexProgram = "makeindex";

struct IndexRun {
  std::string idx;                   // relative to the working folder
  std::string ind;                   // the same name ending ".ind"
  std::string ilg;                   // and ".ilg" (makeindex's transcript)
  std::optional<std::string> style;  // "-s <style>"
  std::vector<std::string> flags;    // harmless switches the document gave
  // The raw file of several indexes this one's entries are taken from, and
  // the index's name there.
  std::optional<std::string> split_from;
  std::string split_name;
};

// The indexes left to us after a pass: the ".idx" files it wrote whose
// ".ind" it read or looked for, from its file record, the files its log
// missed and the log itself (whose "\openout" lines stand in for an engine
// that keeps no file record; without one, every index written is made).
std::vector<IndexRun> pending_indexes(const FileRecord& record, std::string_view unwrapped_log,
                                      const std::vector<std::string>& missing);

// The entries of `raw` marked for index `name`, as makeindex reads them:
// "\indexentry[name]{a}{1}" becomes "\indexentry{a}{1}"; other lines are
// left out.
std::string split_entries(std::string_view raw, std::string_view name);

// "-q", the flags, "-s <style>", "-t <ilg>", "-o <ind>", "<idx>".
std::vector<std::string> makeindex_arguments(const IndexRun& run);

}  // namespace lumora::latex
