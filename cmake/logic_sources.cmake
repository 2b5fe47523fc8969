# The program's own logic, the one list of its sources: the host build, the
# DOS build and the tests all read it from here.
#   VRK_LOGIC_SOURCES   shell, display, form and player
#   VRK_PLAYER_SOURCES  the player alone (radplay's tests, the fuzz target)
file(GLOB VRK_LOGIC_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/shell/*.cpp
     ${CMAKE_SOURCE_DIR}/display/*.cpp
     ${CMAKE_SOURCE_DIR}/form/*.cpp
     ${CMAKE_SOURCE_DIR}/player/*.cpp)
set(VRK_PLAYER_SOURCES ${VRK_LOGIC_SOURCES})
list(FILTER VRK_PLAYER_SOURCES INCLUDE REGEX "/player/[^/]*\\.cpp$")
