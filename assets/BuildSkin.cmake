# Makes the default skin: draws the pictures, builds the Start strips and the image pack,
# and writes the list of resources the launcher carries.
# Variables: SKINGEN, PACKTOOL, FONT, STRINGS, OUT.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "failed: ${ARGN}")
    endif()
endfunction()

file(REMOVE_RECURSE ${OUT})
run(${SKINGEN} ${FONT} ${OUT})
foreach(lang en pt)
    file(GLOB frames ${OUT}/Start_${lang}/frame*.png)
    list(SORT frames)
    run(${PACKTOOL} strip ${OUT}/Start_${lang}.Up.png ${frames})
endforeach()

# Pack ids: -1 the window; 50-55 English, 150-155 Portuguese (full check: disabled, normal,
# hover; Start: disabled, normal, hover).
run(${PACKTOOL} pack ${OUT}/skin.pack
    -1=${OUT}/background.png
    50=${OUT}/FullCheck_en.Dis.png 51=${OUT}/FullCheck_en.Up.png 52=${OUT}/FullCheck_en.Over.png
    53=${OUT}/Start_en.Dis.png 54=${OUT}/Start_en.Up.png 55=${OUT}/Start_en.Over.png
    150=${OUT}/FullCheck_pt.Dis.png 151=${OUT}/FullCheck_pt.Up.png 152=${OUT}/FullCheck_pt.Over.png
    153=${OUT}/Start_pt.Dis.png 154=${OUT}/Start_pt.Up.png 155=${OUT}/Start_pt.Over.png)

set(list "raw 1 ${OUT}/skin.pack\nraw LinBiolinum ${FONT}\nstring 1 ${STRINGS}\n")
foreach(button CloseBtn MinBtn WebsiteBtn ForumBtn FbBtn LbBtn CpBtn)
    foreach(state Up Over Down)
        string(APPEND list "picture ${button}.${state} ${OUT}/${button}.${state}.png\n")
        string(APPEND list "picture ${button}.${state}@2x ${OUT}/${button}.${state}@2x.png\n")
    endforeach()
endforeach()
# The window picture (pack image -1) at 2x, for HiDPI screens.
string(APPEND list "picture background@2x ${OUT}/background@2x.png\n")
foreach(bar file_progress total_progress)
    foreach(part Background Bar Peak Decoration)
        string(APPEND list "picture ${bar}.${part} ${OUT}/${bar}.${part}.png\n")
    endforeach()
endforeach()
string(APPEND list "picture engBtn ${OUT}/engBtn.png\npicture secondlangBtn ${OUT}/secondlangBtn.png\n")
# The launcher's icon: the window's, the desktop entry's and the taskbar's.
string(APPEND list "picture LauncherIcon ${OUT}/LauncherIcon.png\n")
file(WRITE ${OUT}/resources.txt "${list}")
