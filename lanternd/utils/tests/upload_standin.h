#pragma once
// The upload server stand-in (testbed/upload-standin) for one test: started on a system-picked 127.0.0.1 port,
// logging each request into a private folder and storing uploaded parts there; stopped when the object goes.

#include "standin_process.h"

#include <json/json.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

class upload_standin {
public:
    // folder: where the log and the stored parts go (it must exist); extra: more options of the stand-in.
    upload_standin(const std::string& folder, const std::string& key, std::vector<std::string> extra = {})
        : folder_(folder) {
        std::vector<std::string> args = {UPLOAD_STANDIN_PATH, "--port", "0",     "--key", key,
                                         "--log",             log(),    "--store", folder_};
        args.insert(args.end(), extra.begin(), extra.end());
        process_ = std::make_unique<testbed::standin_process>("/usr/bin/python3", args);
        port_ = process_->number("port");
    }

    bool ready() const { return process_->ready(); }
    int port() const { return port_; }
    std::string url(const std::string& rest) const { return "http://127.0.0.1:" + std::to_string(port_) + rest; }
    std::string log() const { return folder_ + "requests.jsonl"; }
    // The requests logged so far, oldest first.
    std::vector<Json::Value> requests() const {
        std::vector<Json::Value> out;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);) {
            Json::Value value;
            std::istringstream text(line);
            Json::CharReaderBuilder builder;
            std::string errors;
            if (Json::parseFromStream(builder, text, &value, &errors))
                out.push_back(value);
        }
        return out;
    }
    // The bytes stored for an uploaded file name.
    std::string stored(const std::string& name) const {
        std::ifstream in(folder_ + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::string folder_;
    std::unique_ptr<testbed::standin_process> process_;
    int port_ = 0;
};

} // namespace testsupport
