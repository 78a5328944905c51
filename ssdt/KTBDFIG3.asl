// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Integrated graphics on the root bus, no discrete graphics.
 *
 * XTRM becomes ATRM, the integrated device's ROM method, when the driver captured
 * an option ROM and the board runs in a hybrid mode.
 */
DefinitionBlock ("", "SSDT", 2, "DFEATR", "KTBDFIG3", 0x00001000)
{
    External (\_SB.PCI0, DeviceObj)
    External (\_SB.DFRM, MethodObj, BuffObj, {IntObj, IntObj})

    Scope (\_SB.PCI0)
    {
        Device (IGF3)
        {
            Name (_ADR, 0x00010000)
            Method (XTRM, 2, Serialized)
            {
                Return (\_SB.DFRM (Arg0, Arg1))
            }

            Method (IGRM, 0, NotSerialized)
            {
                Return (XTRM (Zero, 0x1000))
            }
        }
    }
}
