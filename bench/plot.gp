# Install time against archive size and against member count, from the table that
# vardelm-bench writes. Usage:
#   gnuplot -e "results='results.tsv'; output='install-time.png'" bench/plot.gp
set terminal pngcairo size 1400,560 font "sans,11"
set output output
set datafile separator "\t"
set datafile missing "-"
set key top left
set grid
set logscale y
set ylabel "seconds (median, warm page cache)"
set multiplot layout 1,2 title "Installing a patch into Data.qpk"

bysize(col) = (strcol(2) eq "size" || strcol(1) eq "a") ? column(col) : NaN
set title "2,000 members, 64 MiB payload, 100,000 records"
set xlabel "archive size (MiB)"
set logscale x 2
plot results skip 1 using 3:(bysize(11)) smooth unique with linespoints lw 2 title "xdelta3 decode + fsync", \
     ''      skip 1 using 3:(bysize(9))  smooth unique with linespoints lw 2 title "applyPatch", \
     ''      skip 1 using 3:(bysize(7))  smooth unique with linespoints lw 2 title "I/O floor"

bymembers(col) = (strcol(2) eq "members" || strcol(1) eq "b") ? column(col) : NaN
set title "500,000 records, 4 MiB payload, 256 MiB archive"
set xlabel "members in the patch"
unset logscale x
set logscale x 10
plot results skip 1 using 5:(bymembers(10)) smooth unique with linespoints lw 2 title "literal scan (scaled)", \
     ''      skip 1 using 5:(bymembers(9))  smooth unique with linespoints lw 2 title "applyPatch", \
     ''      skip 1 using 5:(bymembers(8))  smooth unique with linespoints lw 2 title "I/O floor + record rewrites", \
     ''      skip 1 using 5:(bymembers(7))  smooth unique with linespoints lw 2 title "I/O floor"
unset multiplot
