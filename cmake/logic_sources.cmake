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

# vrk_asset_sources(VAR): the sources of the generated assets (vrk_assets)
# as absolute paths, for the builds that compile the logic once more for
# another machine (DOS, the web page). Empty where vrk_assets is not made.
function(vrk_asset_sources var)
  set(result)
  if(TARGET vrk_assets)
    get_target_property(dir vrk_assets SOURCE_DIR)
    get_target_property(sources vrk_assets SOURCES)
    foreach(s ${sources})
      if(NOT IS_ABSOLUTE ${s})
        set(s ${dir}/${s})
      endif()
      list(APPEND result ${s})
    endforeach()
  endif()
  set(${var} ${result} PARENT_SCOPE)
endfunction()
