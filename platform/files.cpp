// Temporary: replaced by the DOS-style file services.
#include "platform/files.h"

namespace platform {

FileSystem::FileSystem(std::string dir) : current_directory(std::move(dir)) {}
std::string FileSystem::Resolve(std::string_view name) const { return std::string(name); }
int FileSystem::DosError(int, int fallback) { return fallback; }
DeviceKind DeviceOf(std::string_view) { return DeviceKind::kFile; }
TextFile::~TextFile() = default;
void TextFile::Assign(FileSystem& fs, std::string_view name) { fs_ = &fs; name_ = name; }
int TextFile::Reset() { return 2; }
int TextFile::Rewrite(bool) { return 5; }
int TextFile::Append() { return 2; }
int TextFile::ReadLine(std::string&, std::size_t) { return 103; }
bool TextFile::Eof() { return true; }
int TextFile::Write(std::string_view) { return 103; }
int TextFile::WriteLine(std::string_view) { return 103; }
int TextFile::Flush() { return 0; }
int TextFile::Close() { return 103; }
int TextFile::FillBuffer() { return 0; }
RecordFile::~RecordFile() = default;
void RecordFile::Assign(FileSystem& fs, std::string_view name) { fs_ = &fs; name_ = name; }
int RecordFile::Reset(std::size_t) { return 2; }
int RecordFile::Rewrite(std::size_t) { return 5; }
int RecordFile::Seek(std::int32_t) { return 103; }
int RecordFile::Read(void*) { return 103; }
int RecordFile::Write(const void*) { return 103; }
int RecordFile::Truncate() { return 103; }
int RecordFile::FileSize(std::int32_t&) { return 103; }
int RecordFile::FilePos(std::int32_t&) const { return 103; }
int RecordFile::Eof(bool&) { return 103; }
int RecordFile::Close() { return 103; }
int RecordFile::FlushWrites() { return 0; }

}  // namespace platform
