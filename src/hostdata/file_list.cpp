// The host's file lists: the record image, padded names, reading and writing
// records in place.
#include "hostdata/file_list.h"

#include "platform/format.h"

namespace vorlix {

FileRecord fresh_list_header(uint32_t now) {
  FileRecord r;
  r.set_file_name(kListMarker);
  // The record starts as 144 zero bytes, so what is not set here stays zero; count() reads the low
  // half of the size, which makes a size of 0 a count of 0.
  r.set_size(0);
  r.set_upload_time(now);
  return r;
}

std::string padded_file_name(std::string_view name) {
  const size_t dot = name.find('.');
  const std::string base(name.substr(0, dot));
  const std::string ext(dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1));
  return format("%-8s.%-3.3s", base.c_str(), ext.c_str());
}

std::string unpadded_file_name(std::string_view padded) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
  };
  // The split is at the first dot, so "A       .B.C" falls into "A" and "B.C" and comes back as
  // "A.B.C".
  const size_t dot = padded.find('.');
  if (dot == std::string_view::npos) return trim(padded);
  const std::string ext = trim(padded.substr(dot + 1));
  const std::string base = trim(padded.substr(0, dot));
  return ext.empty() ? base : base + "." + ext;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20;
    // unsigned, they pass.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '/' || c == ':' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::string shown_name(std::string_view name) {
  std::string s(name);
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return s;
}

std::string file_list_path(const Run& run, const DirectoryRecord& dir) {
  return run.config.data_dir() + dir.file_name() + ".DIR";
}

std::optional<FileRecord> read_file_record(File& list, uint64_t index) {
  FileRecord r;
  // Record 2 begins at byte 288, since record 0, the header, takes a slot like the others.
  if (!list.seek(index * FileRecord::kSize)) return std::nullopt;
  if (!list.read_exact(r.raw, FileRecord::kSize)) return std::nullopt;
  return r;
}

bool write_file_record(File& list, uint64_t index, const FileRecord& record) {
  // The order matters: a failed seek stops before the write, which would otherwise land on another
  // record.
  return list.seek(index * FileRecord::kSize) && list.write(record.raw) && list.flush();
}

uint64_t records_in_list(File& list) {
  const std::optional<uint64_t> size = list.size();
  // A size of 300 gives 2, the partial third record dropped; an unknown size gives 0, as an empty
  // list does.
  return size ? *size / FileRecord::kSize : 0;
}

}  // namespace vorlix
