// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Integrated graphics behind its own root port, no discrete graphics.
 *
 * XTRM becomes ATRM when the driver captured an option ROM and the board runs in a
 * hybrid mode; PBC_ is renamed to the integrated root port's name.
 */
DefinitionBlock ("", "SSDT", 2, "DFEATR", "KTBDFIG4", 0x00001000)
{
    External (\_SB.PCI0.PBC_, DeviceObj)
    External (\_SB.DFRM, MethodObj, BuffObj, {IntObj, IntObj})

    Scope (\_SB.PCI0.PBC_)
    {
        Device (IGF4)
        {
            Name (_ADR, Zero)
            Method (XTRM, 2, Serialized)
            {
                Return (\_SB.DFRM (Arg0, Arg1))
            }
        }

        Method (IGR4, 0, NotSerialized)
        {
            Return (\_SB.PCI0.PBC_.IGF4.XTRM (Zero, 0x1000))
        }
    }
}
