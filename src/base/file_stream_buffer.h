#pragma once

#include <cstdio>
#include <streambuf>

namespace io {

// An unbuffered std::streambuf writing to a stdio FILE, so that the stream
// printers can serve FILE* callers. Every character goes straight to fputc;
// the file is flushed when the buffer is destroyed (and on a stream flush).
class FileStreamBuffer : public std::streambuf {
public:
    explicit FileStreamBuffer(FILE* file) : file(file) {}
    ~FileStreamBuffer() override { std::fflush(file); }
    FileStreamBuffer(const FileStreamBuffer&) = delete;
    FileStreamBuffer& operator=(const FileStreamBuffer&) = delete;

protected:
    int_type overflow(int_type ch) override
    {
        // EOF is a request to flush pending output, of which there is none;
        // it must not reach the file as a 0xff byte.
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        return std::fputc(ch, file);
    }

    int sync() override { return std::fflush(file) == 0 ? 0 : -1; }

private:
    FILE* file;
};

} // namespace io
