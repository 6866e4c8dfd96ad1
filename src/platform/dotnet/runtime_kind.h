// Which run time a copy of the library's code is built for.
//
// Everything above the facade (catalogue, bridge, start-up, exports) is compiled once
// per run time, and the facade's headers below give each copy its run time's way of
// naming objects. The build sets exactly one of CAPSTAN_ON_MONO and CAPSTAN_ON_CORECLR.
#pragma once

#if defined(CAPSTAN_ON_MONO) == defined(CAPSTAN_ON_CORECLR)
#error "build for exactly one run time: define CAPSTAN_ON_MONO or CAPSTAN_ON_CORECLR"
#endif
