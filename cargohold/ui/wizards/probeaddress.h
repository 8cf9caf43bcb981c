#ifndef CARGOHOLD_UI_PROBEADDRESS_H
#define CARGOHOLD_UI_PROBEADDRESS_H

// How the network probe disguises the second copy of the external address in its "IP " command, so that a
// router rewriting addresses in FTP commands does not recognise it: every dot becomes the substitute and
// every other character moves by the offset. The probe server undoes the same (the test stand-in reads
// these two lines from this header).
constexpr char probeDotSubstitute = '-';
constexpr int probeCharOffset = 17;

#endif
