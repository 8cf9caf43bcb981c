#ifndef CARGOHOLD_ENGINE_ENGINEHELPERS_H
#define CARGOHOLD_ENGINE_ENGINEHELPERS_H

#include <wx/datetime.h>
#include <wx/strconv.h>
#include <wx/string.h>

#include <string>

// Address family of sockets and address tests.
enum class AddressFamily { any = 0, ipv4 = 1, ipv6 = 2 };

// Small helpers shared by the engine; all free functions, none keeps state.

// The eight four-digit groups of an IPv6 address ("[...]" allowed), lower case; empty when not an address.
wxString GetIpv6LongForm(wxString address);
// Value of a hexadecimal digit; meaningless for other characters.
int DigitHexToDecNum(wxChar c);
// False for loopback, private and link-local addresses.
bool IsRoutableAddress(const wxString& address, AddressFamily family);
// A literal IPv6 or dotted IPv4 address.
bool IsIpAddress(const wxString& address);
// The process's file-creation mask as it was when the program started. Reading it later would mean setting it
// for a moment, and files that other threads create meanwhile would get that mask.
unsigned int GetStartupUmask();
// UTF-8 in which a byte that is not part of a valid sequence stands for itself, as a character of the private use
// plane (U+100000 and the byte): names the server sent that were not UTF-8 go back to it as the bytes that came,
// and local names that are not UTF-8 (which the toolkit's file-name conversion reads in the same way) go out as
// their own bytes. Stateless, so any thread may use it.
const wxMBConv& ByteKeepingUtf8();
// Creates a new, empty file beside target under a name of its own (the target's name and a suffix of seven
// characters, the name cut short where the directory allows no longer one), with the permissions a new file
// gets. The descriptor, or -1 with errno set: ENAMETOOLONG when the target's own name is too long already.
int CreateTemporaryBeside(const std::string& target, std::string& name);
// Uniformly distributed in [minimum, maximum], from the C library's generator.
int GetRandomNumber(int minimum, int maximum);
// Lower-cases A to Z only, whatever the locale.
void MakeLowerAscii(wxString& text);
// Version text of an optional library the About dialog lists.
wxString GetDependencyVersion(int dependency);
// Sets the date from its parts (month 0 = January); false, date untouched, when the parts name no real date.
bool VerifyAndSetDate(wxDateTime& date, int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

#endif
