#pragma once
// One reply of the FTP server: a numeric code and a text; its wire form is "<code> <text>\r\n".

#include <string>

enum FtpReplyCode {
    OPENING_DATA_CONNECTION = 150,
    COMMAND_OK = 200,
    FILE_STATUS = 213,
    NAME_SYSTEM_TYPE = 215,
    SERVICE_READY_FOR_NEW_USER = 220,
    SERVICE_CLOSING_CONTROL_CONNECTION = 221,
    CLOSING_DATA_CONNECTION = 226,
    ENTERING_PASSIVE_MODE = 227,
    USER_LOGGED_IN = 230,
    FILE_ACTION_COMPLETED = 250,
    PATHNAME_CREATED = 257,
    USER_NAME_OK = 331,
    FILE_ACTION_NEEDS_FURTHER_INFO = 350,
    SERVICE_NOT_AVAILABLE = 421,
    CANT_OPEN_DATA_CONNECTION = 425,
    TRANSFER_ABORTED = 426,
    FILE_ACTION_NOT_TAKEN = 450,
    ACTION_ABORTED_LOCAL_ERROR = 451,
    SYNTAX_ERROR_UNRECOGNIZED_COMMAND = 500,
    SYNTAX_ERROR_PARAMETERS = 501,
    COMMAND_NOT_IMPLEMENTED = 502,
    BAD_SEQUENCE_OF_COMMANDS = 503,
    COMMAND_NOT_IMPLEMENTED_FOR_PARAMETER = 504,
    NOT_LOGGED_IN = 530,
    ACTION_NOT_TAKEN = 550,
    ACTION_NOT_TAKEN_FILENAME_NOT_ALLOWED = 553,
};

class FtpMessage {
public:
    FtpMessage(FtpReplyCode code, std::string text) : code_(code), text_(std::move(text)) {}

    FtpReplyCode replyCode() const { return code_; }
    const std::string& text() const { return text_; }
    // The code in decimal, a blank, the text unchanged, CR LF.
    std::string str() const { return std::to_string(static_cast<int>(code_)) + " " + text_ + "\r\n"; }

private:
    FtpReplyCode code_;
    std::string text_;
};
