# The layers of src/, one folder each, and the layers each one uses directly. Code may include
# headers of its own folder and of every layer it reaches through these lists; the libraries
# link the same graph, and tests/layering checks every include in src/ against it.
#
#   core <- html <- convert;  core <- link, storage, platform;
#   link, convert, storage <- export;  storage, platform <- ui;  export, ui <- shell <- app
set(MOSSBRIDGE_LAYERS core html convert link storage platform export ui shell app)
set(MOSSBRIDGE_LAYER_USES_core "")
set(MOSSBRIDGE_LAYER_USES_html core)
set(MOSSBRIDGE_LAYER_USES_convert html)
set(MOSSBRIDGE_LAYER_USES_link core)
set(MOSSBRIDGE_LAYER_USES_storage core)
set(MOSSBRIDGE_LAYER_USES_platform core)
set(MOSSBRIDGE_LAYER_USES_export link convert storage)
set(MOSSBRIDGE_LAYER_USES_ui storage platform)
set(MOSSBRIDGE_LAYER_USES_shell export ui)
set(MOSSBRIDGE_LAYER_USES_app shell)

# Outside libraries whose headers one layer keeps to itself.
set(MOSSBRIDGE_LAYER_OWNS_html gumbo.h)

# Every layer <layer> reaches, itself excluded, into <out>.
function(mossbridge_layer_reach layer out)
  set(_reach "")
  set(_pending ${MOSSBRIDGE_LAYER_USES_${layer}})
  while(_pending)
    list(POP_FRONT _pending _next)
    if(NOT _next IN_LIST _reach)
      list(APPEND _reach ${_next})
      list(APPEND _pending ${MOSSBRIDGE_LAYER_USES_${_next}})
    endif()
  endwhile()
  set(${out} ${_reach} PARENT_SCOPE)
endfunction()
