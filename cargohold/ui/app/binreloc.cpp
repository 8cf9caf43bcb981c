/*
 * Finds the file on disk that a code address was loaded from by scanning the process's memory map,
 * and cuts or joins path texts around that result. br_locate does the scan; br_locate_prefix
 * passes its path through br_extract_prefix, and br_prepend_prefix puts the caller's path behind
 * that prefix. The std::string wrappers at the end call the same functions and free the heap
 * copies themselves. The only state shared between calls is the thread key behind
 * br_keep_for_thread.
 */
#include "app/binreloc.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Report(const char* function, const char* condition) {
    std::fprintf(stderr, "** BinReloc (%s): assertion %s failed\n", function, condition);
}

char* Copy(const char* text) {
    return strdup(text);
}

// Under this key each thread has its own slot for the text last given to br_keep_for_thread.
pthread_key_t threadKey;
pthread_once_t threadKeyOnce = PTHREAD_ONCE_INIT;

void CreateThreadKey() {
    // The destructor frees a thread's kept text when the thread exits, so the slot may hold only
    // blocks that free accepts.
    pthread_key_create(&threadKey, std::free);
}

} // namespace

char* br_locate(void* symbol) {
    if (!symbol) {
        Report("char* br_locate(void*)", "symbol != NULL");
        return nullptr;
    }
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps)
        return nullptr;
    char line[5000];
    char* result = nullptr;
    const unsigned long address = reinterpret_cast<unsigned long>(symbol);
    while (!result && std::fgets(line, sizeof(line), maps)) {
        // Program code is mapped readable and executable but not writable. The slash marks a
        // mapping with a file behind it, which leaves out entries such as [vdso].
        if (!std::strstr(line, " r-xp ") || !std::strchr(line, '/'))
            continue;
        unsigned long start = 0;
        unsigned long end = 0;
        // The end address is exclusive: a mapping 1000-2000 holds 1fff but not 2000.
        if (std::sscanf(line, "%lx-%lx ", &start, &end) != 2 || address < start || address >= end)
            continue;
        char* path = std::strchr(line, '/');
        const size_t length = std::strcspn(path, "\n");
        path[length] = '\0';
        const size_t pathLength = std::strlen(path);
        const char* deleted = " (deleted)";
        const size_t deletedLength = std::strlen(deleted);
        // The kernel adds this suffix once the mapped file has been unlinked. The suffix has 10
        // characters, so a longer path keeps at least one: "/a (deleted)" has 12 and becomes "/a".
        if (pathLength > 10 && pathLength >= deletedLength &&
            std::strcmp(path + pathLength - deletedLength, deleted) == 0)
            path[pathLength - deletedLength] = '\0';
        result = Copy(path);
    }
    std::fclose(maps);
    return result;
}

char* br_strndup(const char* str, size_t size) {
    if (!str) {
        Report("char* br_strndup(const char*, size_t)", "str != (char *) NULL");
        return nullptr;
    }
    return strndup(str, size);
}

char* br_extract_dir(const char* path) {
    if (!path) {
        Report("char* br_extract_dir(const char*)", "path != (char *) NULL");
        return nullptr;
    }
    const char* end = std::strrchr(path, '/');
    if (!end)
        return Copy(".");
    // Steps back over the last slash and any directly before it, so "/usr//app" gives "/usr". The
    // test against path stops "/app" from running off the front of the text; that case ends as
    // "/".
    while (end > path && *end == '/')
        --end;
    char* result = br_strndup(path, static_cast<size_t>(end - path + 1));
    if (!*result || (end == path && *path == '/')) {
        std::free(result);
        return Copy("/");
    }
    return result;
}

// Cuts at the last slash twice: "/usr/bin/app" becomes "/usr/bin", then "/usr". An empty remainder
// means the root was reached, so "/bin/app" gives "/". A text without a further slash is returned
// as far as it was cut: "bin/app" gives "bin".
char* br_extract_prefix(const char* path) {
    if (!path) {
        Report("char* br_extract_prefix(const char*)", "path != (char *) NULL");
        return nullptr;
    }
    if (!*path)
        return Copy("/");
    const char* end = std::strrchr(path, '/');
    if (!end)
        return Copy(path);
    char* tmp = br_strndup(path, static_cast<size_t>(end - path));
    if (!*tmp) {
        std::free(tmp);
        return Copy("/");
    }
    end = std::strrchr(tmp, '/');
    if (!end)
        return tmp;
    char* result = br_strndup(tmp, static_cast<size_t>(end - tmp));
    std::free(tmp);
    if (!*result) {
        std::free(result);
        return Copy("/");
    }
    return result;
}

char* br_locate_prefix(void* symbol) {
    if (!symbol) {
        Report("char* br_locate_prefix(void*)", "symbol != NULL");
        return nullptr;
    }
    char* path = br_locate(symbol);
    if (!path)
        return nullptr;
    char* prefix = br_extract_prefix(path);
    std::free(path);
    return prefix;
}

char* br_prepend_prefix(void* symbol, const char* path) {
    if (!symbol) {
        Report("char* br_prepend_prefix(void*, char*)", "symbol != NULL");
        return nullptr;
    }
    if (!path) {
        Report("char* br_prepend_prefix(void*, char*)", "path != NULL");
        return nullptr;
    }
    char* prefix = br_locate_prefix(symbol);
    if (!prefix)
        return nullptr;
    // br_concat adds no separator, so path has to bring its own leading slash: "/usr" and "/share"
    // give "/usr/share". A root prefix is left out because it would double that slash.
    char* result = std::strcmp(prefix, "/") == 0 ? Copy(path) : br_concat(prefix, path);
    std::free(prefix);
    return result;
}

char* br_concat(const char* str1, const char* str2) {
    const std::string joined = std::string(str1 ? str1 : "") + (str2 ? str2 : "");
    return Copy(joined.c_str());
}

// Takes ownership of str, which must be a new heap block, since the previous text is freed before
// this one is stored. The returned pointer is valid until the same thread's next call or its exit.
const char* br_keep_for_thread(char* str) {
    pthread_once(&threadKeyOnce, CreateThreadKey);
    std::free(pthread_getspecific(threadKey));
    pthread_setspecific(threadKey, str);
    return str;
}

std::string BinRelocProgramPath() {
    // Any function of the program lies in one of its executable mappings.
    char* path = br_locate(reinterpret_cast<void*>(&BinRelocProgramPath));
    if (!path)
        return std::string();
    std::string result(path);
    std::free(path);
    return result;
}

std::string BinRelocExtractPrefix(const std::string& path) {
    char* prefix = br_extract_prefix(path.c_str());
    std::string result(prefix ? prefix : "/");
    std::free(prefix);
    return result;
}

std::string BinRelocExtractDir(const std::string& path) {
    char* dir = br_extract_dir(path.c_str());
    std::string result(dir ? dir : ".");
    std::free(dir);
    return result;
}
