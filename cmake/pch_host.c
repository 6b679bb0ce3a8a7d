/* The C half of a precompiled-header host (cmake/Halvo.cmake); it has nothing of its own. */
typedef int halvo_pch_host_c;
