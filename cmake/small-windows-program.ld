/* Added to ld's own script (INSERT): DWARF unwind tables go, as no start-up
   code registers them and no exceptions are thrown. 64-bit unwinding reads
   .pdata and .xdata, which stay. */
SECTIONS
{
  /DISCARD/ : { *(.eh_frame*) }
}
INSERT BEFORE .text;
