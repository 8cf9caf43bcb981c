#ifndef CARGOHOLD_UI_BINRELOC_H
#define CARGOHOLD_UI_BINRELOC_H

#include <string>

// Where the running program lies, read from the process's memory map, so that the client finds its data
// files relative to its own location wherever it was unpacked. The br_ functions return heap copies the
// caller frees (br_keep_for_thread excepted) and report misuse on standard error. Any thread.
char* br_locate(void* symbol);
char* br_strndup(const char* str, size_t size);
char* br_extract_dir(const char* path);
char* br_extract_prefix(const char* path);
char* br_locate_prefix(void* symbol);
char* br_prepend_prefix(void* symbol, const char* path);
char* br_concat(const char* str1, const char* str2);
// Keeps the text as the calling thread's last result (freeing the previous one) and returns it.
const char* br_keep_for_thread(char* str);

// The same on std::string: the program's executable (empty when unknown) and a path without its last two
// components ("/" when nothing is left).
std::string BinRelocProgramPath();
std::string BinRelocExtractPrefix(const std::string& path);
std::string BinRelocExtractDir(const std::string& path);

#endif
