// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * No integrated graphics: the discrete device below PB2_ drives the displays.
 * PB2_ is renamed to the discrete root port's name.
 */
DefinitionBlock ("", "SSDT", 2, "DFEATR", "KTBDFIG5", 0x00001000)
{
    External (\_SB.PCI0.PB2_, DeviceObj)

    Scope (\_SB.PCI0.PB2_)
    {
        Device (DGF5)
        {
            Name (_ADR, Zero)
            Name (DOSV, Zero)
            Method (_DOS, 1, NotSerialized)
            {
                Store (Arg0, DOSV)
            }
        }

        Method (DGN5, 1, NotSerialized)
        {
            Notify (\_SB.PCI0.PB2_, Arg0)
        }
    }
}
