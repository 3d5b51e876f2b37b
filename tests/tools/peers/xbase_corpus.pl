#!/usr/bin/perl
# Writes the Perl XBase corpus into the folder given: a dBase III table with
# a memo file and a language driver byte (0x83, byte 29 = 3), the form
# other programs then read as dBase IV, its text in code page 1252.
use strict;
use warnings;
use Encode qw(encode);
use XBase;

my $out = shift;
my $t = XBase->create(name => "$out/xb_db3.dbf", version => 3, codepage => 3,
    field_names => ["NOM", "VAL", "D", "OK", "NOTE"], field_types => ["C", "N", "D", "L", "M"],
    field_lengths => [30, 8, 8, 1, 10], field_decimals => [undef, 2, undef, undef, undef]) or die XBase->errstr;
my $long = join(" ", map { "Ligne $_ \x{e9}" } 0 .. 69);
my @rows = (["H\x{e9}l\x{e8}ne", 3.14, "20231105", 1, "Cr\x{e8}me br\x{fb}l\x{e9}e"],
            ["Zo\x{e9}", -12.5, undef, 0, $long],
            ["No\x{eb}l", 0.5, "18991228", undef, undef]);
for my $i (0 .. $#rows) {
    my @r = map { defined $_ && !/^-?[\d.]+$/ ? encode("cp1252", $_) : $_ } @{$rows[$i]};
    $t->set_record($i, @r) or die $t->errstr;
}
$t->delete_record(1);
$t->close;
