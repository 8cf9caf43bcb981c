/*
 * Registers a synchronous Boost.Log sink with the process-wide logging core on construction and
 * takes it off on destruction. Records from any thread that pass the level filter land in one
 * string stream, and the queries work on a copy of its text, so they can run while other threads
 * log.
 */
#pragma once
// Collects the service's log records in memory, in the file sink's line format, while it lives.
//
//   testsupport::log_capture log;
//   ... code that logs ...
//   EXPECT_TRUE(log.contains("[]:resolveDomain| strDomain=localhost|"));

#include "common/loghelper.h"

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

class log_capture {
public:
    explicit log_capture(loghelper::Severity_Level level = loghelper::Debug) {
        loghelper::add_common_attributes();
        auto backend = boost::make_shared<boost::log::sinks::text_ostream_backend>();
        // The deleter does nothing because the backend only borrows the stream; the destructor
        // deletes it.
        backend->add_stream(boost::shared_ptr<std::ostream>(stream_, [](std::ostream*) {}));
        backend->auto_flush(true);
        sink_ = boost::make_shared<sink_t>(backend);
        sink_->set_formatter(loghelper::line_formatter());
        sink_->set_filter(loghelper::log_severity <= level);
        boost::log::core::get()->add_sink(sink_);
    }
    ~log_capture() {
        // The core has to let go of the sink before the stream behind it is deleted.
        boost::log::core::get()->remove_sink(sink_);
        delete stream_;
    }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::string text() const {
        auto backend = sink_->locked_backend(); // holds the sink's lock while reading
        return stream_->str();
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // Splits at line breaks, so a record whose message contains one gives several entries.
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    using sink_t = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
    std::ostringstream* stream_ = new std::ostringstream;
    boost::shared_ptr<sink_t> sink_;
};

} // namespace testsupport
