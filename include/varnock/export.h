/* What libvarnock.so exports: its objects are compiled with hidden
 * visibility, and only what this macro marks is seen from outside. The
 * static builds (the programs, Windows) need no marking. */
#ifndef VARNOCK_EXPORT_H
#define VARNOCK_EXPORT_H

#if defined(__GNUC__) && !defined(_WIN32)
#define VARNOCK_API __attribute__((visibility("default")))
#else
#define VARNOCK_API
#endif

#endif
