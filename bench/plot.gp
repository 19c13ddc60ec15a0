# Install time against archive size and against member count, from the table that
# vardelm-bench writes. Usage:
#   gnuplot -e "results='results.tsv'; output='install-time.png'" bench/plot.gp
# With before='old.tsv' (a table of an earlier build with its job_s column) it also draws
# that build's whole job.
set terminal pngcairo size 1400,560 font "sans,11"
set output output
set datafile separator "\t"
set datafile missing "-"
set key top left
set grid
set logscale y
set ylabel "seconds (median of the runs)"
set multiplot layout 1,2 title "Installing a patch into Data.qpk"

# The rows of one sweep, sorted by its x column, so that each line joins them in order.
table(file, groupname, casename, col) = sprintf("< awk -F'\t' '$2 == \"%s\" || $1 == \"%s\"' '%s' | sort -t'\t' -k%d,%dn", groupname, casename, file, col, col)
rows(groupname, casename, col) = table(results, groupname, casename, col)
# Without an earlier table, its line is drawn from no rows at all.
old(groupname, casename, col) = exists("before") ? table(before, groupname, casename, col) : "< true"
set title "2,000 members, 64 MiB payload, 100,000 records"
set xlabel "archive size (MiB)"
set logscale x 2
set xrange [100:1300]
bysize = rows("size", "a", 3)
oldsize = old("size", "a", 3)
plot oldsize using 3:24 with linespoints lw 2 dt 3 title "whole job before: payload read whole", \
     bysize using 3:11 with linespoints lw 2 title "xdelta3 decode + fsync", \
     bysize using 3:24 with linespoints lw 3 title "whole job: readPatch + applyPatch", \
     bysize using 3:23 with linespoints lw 2 dt 2 title "job floor", \
     bysize using 3:9  with linespoints lw 2 title "applyPatch", \
     bysize using 3:8  with linespoints lw 2 title "I/O floor + record rewrites", \
     bysize using 3:7  with linespoints lw 2 title "I/O floor"

set title "500,000 records, 4 MiB payload, 256 MiB archive"
set xlabel "members in the patch"
unset logscale x
set logscale x 10
set xrange [700:70000]
bymembers = rows("members", "b", 5)
oldmembers = old("members", "b", 5)
plot oldmembers using 5:24 with linespoints lw 2 dt 3 title "whole job before: payload read whole", \
     bymembers using 5:10 with linespoints lw 2 title "literal scan (scaled)", \
     bymembers using 5:24 with linespoints lw 3 title "whole job: readPatch + applyPatch", \
     bymembers using 5:23 with linespoints lw 2 dt 2 title "job floor", \
     bymembers using 5:9  with linespoints lw 2 title "applyPatch", \
     bymembers using 5:8  with linespoints lw 2 title "I/O floor + record rewrites", \
     bymembers using 5:7  with linespoints lw 2 title "I/O floor"
unset multiplot
