// Reading .tar.bz2 archives (libbz2 and our own tar reader) for the speech model install.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tovik::dictation {

// Streams the archive through bzip2 and the tar reader and writes every regular-file entry whose last
// path component is exactly one of `names` to folder/<that name>; the entry's folders are dropped, so
// nothing is ever written outside `folder`. A hard link with a wanted name is unpacked as a copy when
// its target is an entry unpacked here (and still held under its name); symbolic links, folders,
// devices and all other entries are skipped, sparse ones (GNU and pax) whole; a later entry with the
// same name replaces an earlier one. On failure the file being written is removed. Errors: "the
// archive is damaged", "the archive ended too soon", "the archive holds {name} as a sparse file" (a
// wanted sparse file), "the archive holds {name} only as a link" (a wanted name whose last entry is a
// hard link to bytes not unpacked), or a file-system error's text. Nothing is held in memory beyond
// small buffers and the wanted names' paths.
std::expected<void, std::string> unpack_named_files(const std::filesystem::path& archive,
                                                    const std::filesystem::path& folder,
                                                    std::span<const std::string> names);

// Installs a downloaded archive: unpacks the named files into `work` (emptied first, created with its
// parents), checks that every name arrived and renames `work` to `folder`, replacing what was there.
// On failure `work` is removed and `folder` is untouched (unless the rename itself failed). Errors:
// unpack_named_files' texts, "the download was incomplete", or a file-system error's text.
std::expected<void, std::string> unpack_into_place(const std::filesystem::path& archive,
                                                   const std::filesystem::path& work,
                                                   const std::filesystem::path& folder,
                                                   std::span<const std::string> names);

}  // namespace tovik::dictation
